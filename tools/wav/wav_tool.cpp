#include "tools/wav/wav_tool.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "morse/synth.h"
#include "morse/tokenize.h"
#include "morse/wav.h"

namespace velkor::wavtool {

namespace {

// A finite real number with nothing after it, or nothing.
std::optional<double> parse_number(const std::string& s) {
    double v = 0;
    const char* first = s.data();
    const char* last = s.data() + s.size();
    if (first != last && *first == '+') ++first;
    auto [ptr, ec] = std::from_chars(first, last, v);
    if (ec != std::errc() || ptr != last || first == last || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::string fmt_num(double v) {
    std::ostringstream os;
    os << v;
    return os.str();
}

struct Flag {
    const char* short_name;
    const char* long_name;
};

constexpr Flag OUTPUT{"-o", "--output"};
constexpr Flag WPM{"-w", "--wpm"};
constexpr Flag FARNSWORTH{"-f", "--farnsworth"};
constexpr Flag PITCH{"-p", "--pitch"};
constexpr Flag VOLUME{"-v", "--volume"};

bool matches(const std::string& arg, const Flag& f) { return arg == f.short_name || arg == f.long_name; }

// Reads a number option's value and checks its range; sets `error` on failure.
std::optional<double> number_in_range(const Flag& f, const std::string& value, double lo, double hi,
                                      std::string& error) {
    auto v = parse_number(value);
    if (!v) {
        error = std::string(f.long_name) + ": '" + value + "' is not a number";
        return std::nullopt;
    }
    if (*v < lo || *v > hi) {
        error = std::string(f.long_name) + ": " + value + " is out of range (" + fmt_num(lo) + " to " +
                fmt_num(hi) + ")";
        return std::nullopt;
    }
    return v;
}

}  // namespace

std::string usage() {
    return "Usage: velkor-wav [options] -o FILE TEXT...\n"
           "Writes TEXT as Morse code audio to a WAV file (mono, 16-bit, 22,050 Hz).\n"
           "\n"
           "Options:\n"
           "  -o, --output FILE      file to write (required); \"-\" writes the WAV to standard output\n"
           "  -w, --wpm N            character speed in words per minute, 1 to 100 (default 15)\n"
           "  -f, --farnsworth N     overall speed for Farnsworth spacing, 1 to the --wpm speed\n"
           "                         (default: none, standard 3- and 7-dit gaps)\n"
           "  -p, --pitch HZ         tone frequency in Hz, 50 to 5000 (default 600)\n"
           "  -v, --volume X         volume as a fraction, 0 to 1 (default 0.6)\n"
           "  -h, --help             show this help and exit\n"
           "  --                     everything after this is TEXT, even if it begins with \"-\"\n"
           "Options also take the form --name=value.\n"
           "\n"
           "TEXT words are joined with single spaces and upper-cased; characters without a Morse\n"
           "code are skipped. Prosigns go in angle brackets: velkor-wav -o cq.wav \"CQ DE K1ABC <AR>\"\n"
           "\n"
           "Exit status: 0 when the file was written, 1 when it could not be written, 2 for bad\n"
           "arguments.\n";
}

Parsed parse_args(const std::vector<std::string>& args) {
    Options o;
    std::vector<std::string> words;
    std::optional<std::string> output;
    bool only_text = false;
    std::string error;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        if (only_text || arg == "-" || arg.empty() || arg[0] != '-') {
            words.push_back(arg);
            continue;
        }
        if (arg == "--") {
            only_text = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            o.help = true;
            return {o, {}};
        }
        // --name=value
        std::optional<std::string> value;
        if (arg.rfind("--", 0) == 0) {
            if (auto eq = arg.find('='); eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
            }
        }
        const Flag* flag = nullptr;
        for (const Flag* f : {&OUTPUT, &WPM, &FARNSWORTH, &PITCH, &VOLUME}) {
            if (matches(arg, *f)) flag = f;
        }
        if (!flag) return {std::nullopt, "unknown option '" + arg + "' (see --help)"};
        if (!value) {
            if (i + 1 >= args.size()) return {std::nullopt, std::string(flag->long_name) + " needs a value"};
            value = args[++i];
        }
        if (flag == &OUTPUT) {
            if (value->empty()) return {std::nullopt, "--output: the file name is empty"};
            output = *value;
        } else if (flag == &WPM) {
            auto v = number_in_range(*flag, *value, MIN_WPM, MAX_WPM, error);
            if (!v) return {std::nullopt, error};
            o.wpm = *v;
        } else if (flag == &FARNSWORTH) {
            auto v = number_in_range(*flag, *value, MIN_WPM, MAX_WPM, error);
            if (!v) return {std::nullopt, error};
            o.fwpm = *v;
        } else if (flag == &PITCH) {
            auto v = number_in_range(*flag, *value, MIN_PITCH, MAX_PITCH, error);
            if (!v) return {std::nullopt, error};
            o.pitch = *v;
        } else if (flag == &VOLUME) {
            auto v = number_in_range(*flag, *value, 0.0, 1.0, error);
            if (!v) return {std::nullopt, error};
            o.volume = *v;
        }
    }
    if (o.fwpm && *o.fwpm > o.wpm) {
        return {std::nullopt, "--farnsworth: " + fmt_num(*o.fwpm) + " is above the --wpm speed " +
                                  fmt_num(o.wpm) + " (Farnsworth spacing only slows the gaps)"};
    }
    if (!output) return {std::nullopt, "no output file given (use -o FILE, or -o - for standard output)"};
    if (words.empty()) return {std::nullopt, "no text given"};
    o.output = *output;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) o.text += ' ';
        o.text += words[i];
    }
    return {o, {}};
}

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.empty()) {
        err << usage();
        return EXIT_USAGE;
    }
    const Parsed parsed = parse_args(args);
    if (!parsed.options) {
        err << "velkor-wav: " << parsed.error << "\n";
        return EXIT_USAGE;
    }
    const Options& o = *parsed.options;
    if (o.help) {
        out << usage();
        return EXIT_OK;
    }
    if (tokenize(o.text).empty()) {
        err << "velkor-wav: note: the text has no characters that Morse code can send; the file "
               "holds only silence\n";
    }

    Wav wav;
    try {
        wav = build_wav(o.text, o.wpm, o.fwpm, o.pitch, o.volume);
    } catch (const std::exception& e) {
        err << "velkor-wav: cannot build the audio: " << e.what() << "\n";
        return EXIT_USAGE;
    }
    const std::size_t samples = (wav.bytes.size() - 44) / 2;
    std::ostringstream summary;
    summary << std::fixed << std::setprecision(3) << samples << " samples, " << wav.duration << " s";

    if (o.output == "-") {
        out.write(reinterpret_cast<const char*>(wav.bytes.data()), static_cast<std::streamsize>(wav.bytes.size()));
        out.flush();
        if (!out) {
            err << "velkor-wav: cannot write to standard output\n";
            return EXIT_WRITE_FAILED;
        }
        err << "velkor-wav: wrote " << summary.str() << " to standard output\n";
        return EXIT_OK;
    }

    std::ofstream file(o.output, std::ios::binary | std::ios::trunc);
    if (!file) {
        err << "velkor-wav: cannot open '" << o.output << "' for writing\n";
        return EXIT_WRITE_FAILED;
    }
    file.write(reinterpret_cast<const char*>(wav.bytes.data()), static_cast<std::streamsize>(wav.bytes.size()));
    file.close();
    if (!file) {
        // Do not leave a truncated WAV behind.
        std::remove(o.output.c_str());
        err << "velkor-wav: writing '" << o.output << "' failed\n";
        return EXIT_WRITE_FAILED;
    }
    out << "wrote " << o.output << ": " << summary.str() << "\n";
    return EXIT_OK;
}

}  // namespace velkor::wavtool
