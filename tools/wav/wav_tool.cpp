/*
 * Turns command-line words into a Morse WAV and reports the outcome as an exit status. Control
 * runs one way: run() has parse_args() fill an Options, builds the whole WAV in memory, then sends
 * the bytes to standard output or a file. Parsing goes through a Cli object that binds CLI11
 * options to its own fields, and rules that span several options are checked only after the
 * library has finished. Bad input comes back as message text, which run() prints to the error
 * stream.
 */
#include "tools/wav/wav_tool.h"

#include <CLI/CLI.hpp>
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
    // from_chars rejects a leading plus, so it is skipped here and "+5" reads as 5.
    if (first != last && *first == '+') ++first;
    auto [ptr, ec] = std::from_chars(first, last, v);
    // Each test stops a different input: "1e999" sets ec, "12x" leaves ptr short of the end, and
    // "inf" parses but is not finite.
    if (ec != std::errc() || ptr != last || first == last || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::string fmt_num(double v) {
    // Default stream formatting drops trailing zeros, so 100.0 appears in messages as "100" and
    // 0.5 as "0.5".
    std::ostringstream os;
    os << v;
    return os.str();
}

// A number option's check: CLI::Range does the range test; the texts are the tool's own.
CLI::Validator number_in(double lo, double hi) {
    const CLI::Range range(lo, hi);
    // An empty result accepts the value; other text becomes the error, which CLI11 prefixes with
    // the option name, as in "--wpm: 200 is out of range (1 to 100)".
    return CLI::Validator(
        [range, lo, hi](std::string& value) -> std::string {
            if (!parse_number(value)) return "'" + value + "' is not a number";
            // Range takes its argument by non-const reference, so it gets a copy and the message
            // quotes what was typed.
            std::string checked = value;
            if (!range(checked).empty())
                return value + " is out of range (" + fmt_num(lo) + " to " + fmt_num(hi) + ")";
            return {};
        },
        "");
}

// The usage line first, as the tool has always printed it, then the library's option list.
class WavFormatter : public CLI::Formatter {
public:
    std::string make_usage(const CLI::App*, std::string) const override {
        return "Usage: velkor-wav [options] -o FILE TEXT...\n"
               "Writes TEXT as Morse code audio to a WAV file (mono, 16-bit, 22,050 Hz).\n";
    }
};

// The library writes parsed values straight into these fields through references taken in the
// constructor, so the object must stay where it was built. The Option pointers belong to app and
// live as long as it does.
struct Cli {
    CLI::App app{"", "velkor-wav"};
    Options o;
    std::string output;
    std::vector<std::string> words;
    CLI::Option* output_opt = nullptr;
    CLI::Option* fwpm_opt = nullptr;
    double fwpm = 0;

    Cli() {
        app.formatter(std::make_shared<WavFormatter>());
        app.get_formatter()->column_width(26);
        app.set_help_flag("-h,--help", "show this help and exit");
        app.set_version_flag("--version", std::string("velkor-wav ") + VELKOR_VERSION,
                             "show the version and exit");
        app.allow_extras();  // unknown options are reported in the tool's words below
        output_opt = app.add_option("-o,--output", output,
                                    "file to write (required); \"-\" writes the WAV to standard output")
                         ->type_name("FILE");
        app.add_option("-w,--wpm", o.wpm, "character speed in words per minute, 1 to 100 (default 15)")
            ->type_name("N")
            ->check(number_in(MIN_WPM, MAX_WPM));
        // The check covers only the fixed limits; the comparison with --wpm waits until parsing
        // ends because the options may come in either order.
        fwpm_opt = app.add_option("-f,--farnsworth", fwpm,
                                  "overall speed for Farnsworth spacing, 1 to the --wpm speed "
                                  "(default: none, standard 3- and 7-dit gaps)")
                       ->type_name("N")
                       ->check(number_in(MIN_WPM, MAX_WPM));
        app.add_option("-p,--pitch", o.pitch, "tone frequency in Hz, 50 to 5000 (default 600)")
            ->type_name("HZ")
            ->check(number_in(MIN_PITCH, MAX_PITCH));
        app.add_option("-v,--volume", o.volume, "volume as a fraction, 0 to 1 (default 0.6)")
            ->type_name("X")
            ->check(number_in(0.0, 1.0));
        app.add_option("TEXT", words, "the message; after \"--\" words may begin with \"-\"")->type_name("");
        app.footer(
            "Options also take the form --name=value.\n"
            "\n"
            "TEXT words are joined with single spaces and upper-cased; characters without a Morse\n"
            "code are skipped. Prosigns go in angle brackets: velkor-wav -o cq.wav \"CQ DE K1ABC <AR>\"\n"
            "\n"
            "Exit status: 0 when the file was written, 1 when it could not be written, 2 for bad\n"
            "arguments.");
    }
};

// "--output: 1 required FILE missing" -> "--output"
std::string option_of(const std::string& message) {
    // Without a colon, find() gives npos and the whole message is returned.
    return message.substr(0, message.find(':'));
}

}  // namespace

std::string usage() {
    return Cli().app.help();
}

std::string version() {
    return std::string("velkor-wav ") + VELKOR_VERSION;
}

Parsed parse_args(const std::vector<std::string>& args) {
    // The library reads "--output=" as "--output" waiting for its value in the next argument.
    for (const std::string& a : args) {
        // Whatever follows "--" is message text, so "--output=" is allowed there.
        if (a == "--") break;
        if (a == "--output=") return {std::nullopt, "--output: the file name is empty"};
    }
    Cli cli;
    std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them last first
    // The order of the handlers matters: the three specific exceptions all derive from ParseError,
    // which would swallow them if it came first. Help and version return before the checks below,
    // so neither needs an output name or text.
    try {
        cli.app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        cli.o.help = true;
        return {cli.o, {}};
    } catch (const CLI::CallForVersion&) {
        cli.o.version = true;
        return {cli.o, {}};
    } catch (const CLI::ArgumentMismatch& e) {
        return {std::nullopt, option_of(e.what()) + " needs a value"};
    } catch (const CLI::ParseError& e) {
        return {std::nullopt, e.what()};
    }
    for (const std::string& extra : cli.app.remaining()) {
        if (extra == "--") continue;  // the library keeps the end-of-options mark among the extras
        // A lone "-" has size 1 and passes as text.
        if (extra.size() > 1 && extra[0] == '-') {
            // The value is cut from long options only: "--speed=5" is reported as "--speed".
            const std::string name = extra.rfind("--", 0) == 0 ? extra.substr(0, extra.find('=')) : extra;
            return {std::nullopt, "unknown option '" + name + "' (see --help)"};
        }
        cli.words.push_back(extra);
    }
    Options& o = cli.o;
    // Copied only when the option was given, so an empty o.fwpm means standard spacing.
    if (cli.fwpm_opt->count() > 0) o.fwpm = cli.fwpm;
    // The default speed counts too: "-f 20" without -w fails, since 20 is above 15.
    if (o.fwpm && *o.fwpm > o.wpm) {
        return {std::nullopt, "--farnsworth: " + fmt_num(*o.fwpm) + " is above the --wpm speed " +
                                  fmt_num(o.wpm) + " (Farnsworth spacing only slows the gaps)"};
    }
    if (cli.output_opt->count() == 0)
        return {std::nullopt, "no output file given (use -o FILE, or -o - for standard output)"};
    if (cli.output.empty()) return {std::nullopt, "--output: the file name is empty"};
    if (cli.words.empty()) return {std::nullopt, "no text given"};
    o.output = cli.output;
    // Spaces inside a quoted argument are kept; one is added only between arguments.
    for (std::size_t i = 0; i < cli.words.size(); ++i) {
        if (i > 0) o.text += ' ';
        o.text += cli.words[i];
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
    if (o.version) {
        out << version() << "\n";
        return EXIT_OK;
    }
    // This only warns; the run goes on and still writes the file.
    if (tokenize(o.text).empty()) {
        err << "velkor-wav: note: the text has no characters that Morse code can send; the file "
               "holds only silence\n";
    }

    Wav wav;
    // Building comes before the output is opened, so a failure here leaves an existing file
    // untouched.
    try {
        wav = build_wav(o.text, o.wpm, o.fwpm, o.pitch, o.volume);
    } catch (const std::exception& e) {
        err << "velkor-wav: cannot build the audio: " << e.what() << "\n";
        return EXIT_USAGE;
    }
    // Subtracts the 44-byte header and divides by two bytes per sample: 44,144 bytes give 22,050
    // samples, one second of sound.
    const std::size_t samples = (wav.bytes.size() - 44) / 2;
    std::ostringstream summary;
    summary << std::fixed << std::setprecision(3) << samples << " samples, " << wav.duration << " s";

    if (o.output == "-") {
        out.write(reinterpret_cast<const char*>(wav.bytes.data()),
                  static_cast<std::streamsize>(wav.bytes.size()));
        // Flushing first lets the test below see errors that buffering would hide.
        out.flush();
        if (!out) {
            err << "velkor-wav: cannot write to standard output\n";
            return EXIT_WRITE_FAILED;
        }
        // The summary goes to err because out now carries the audio bytes.
        err << "velkor-wav: wrote " << summary.str() << " to standard output\n";
        return EXIT_OK;
    }

    // Binary mode keeps sample bytes that look like newlines from being translated on some
    // platforms.
    std::ofstream file(o.output, std::ios::binary | std::ios::trunc);
    if (!file) {
        err << "velkor-wav: cannot open '" << o.output << "' for writing\n";
        return EXIT_WRITE_FAILED;
    }
    file.write(reinterpret_cast<const char*>(wav.bytes.data()),
               static_cast<std::streamsize>(wav.bytes.size()));
    // close() writes out what is still buffered and sets the fail state on error, so one test
    // afterwards covers both the write and the close.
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
