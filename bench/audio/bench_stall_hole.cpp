// What a stall of the playing process costs in sound, on the path a Linux desktop uses: a private
// PulseAudio server with a paced null sink, its monitor recorded. A child process plays a plain
// tone (no Morse, no gaps of its own); once the tone flows, the child is held (SIGSTOP) for the
// given time, as a host that takes the processor away, and let go (SIGCONT). The silence found
// in the recording from the hold on is the hole the stall left.
//
// Players (first operand):
//   raw        a bare PortAudio program: the default device (ALSA -> pulse plugin -> server),
//              34.8 ms asked, a table lookup in the callback. Nothing of the terminal's.
//   portaudio  the terminal's stream (StreamTone) forced onto PortAudio's ALSA host.
//   native     the terminal's stream on the server's own stream (libpulse), as it now opens
//              where a server answers.
// The "Audio buffer" choice applies to portaudio and native. Every hold gets a fresh child, so
// "Auto" meets each stall with its first buffer, as on the first stall of a run.
//
// bench_stall_hole [players (raw,portaudio,native)] [stalls ms (30,45,60,90,150,300)]
//                  [choices (Short,Auto,Safe)] [holds each (3)]
#include <fcntl.h>
#include <portaudio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "audio/latency_rule.h"
#include "audio/portaudio_device.h"
#include "audio/pulse_device.h"
#include "audio/stream_tone.h"
#include "pulse_sink.h"

using namespace std::chrono;
using velkor::testing::PulseNullSink;

namespace {

constexpr int RATE = 44100;
constexpr double TONE_SECONDS = 12.0;
constexpr int HZ = 600;
// A run of at least this many zero samples inside the tone is silence (a 600 Hz sine at this
// rate is exactly zero at single samples only).
constexpr std::size_t MIN_RUN = 32;

std::vector<std::int16_t> tone(double seconds) {
    std::vector<std::int16_t> s(static_cast<std::size_t>(seconds * RATE));
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<std::int16_t>(16000 * std::sin(2 * std::numbers::pi * HZ * double(i) / RATE));
    return s;
}

std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= s.size()) {
        const std::size_t end = std::min(s.find(',', start), s.size());
        if (end > start) out.push_back(s.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

velkor::AudioBuffer choice_of(const std::string& name) {
    if (name == "Short") return velkor::AudioBuffer::Short;
    if (name == "Safe") return velkor::AudioBuffer::Safe;
    return velkor::AudioBuffer::Auto;
}

// ---- the child: plays until it is ended; says "flowing" once the tone has been under way a
// while (on standard output, the pipe to the parent).

struct RawTone {
    std::vector<std::int16_t> table = tone(0.1);  // a whole number of cycles
    std::size_t i = 0;
};

int raw_callback(const void*, void* out, unsigned long frames, const PaStreamCallbackTimeInfo*,
                 PaStreamCallbackFlags, void* user) {
    auto* t = static_cast<RawTone*>(user);
    auto* o = static_cast<std::int16_t*>(out);
    for (unsigned long k = 0; k < frames; ++k) {
        o[k] = t->table[t->i];
        t->i = (t->i + 1) % t->table.size();
    }
    return paContinue;
}

int play_raw() {
    RawTone t;
    if (Pa_Initialize() != paNoError) return 2;
    PaStreamParameters p{};
    p.device = Pa_GetDefaultOutputDevice();
    p.channelCount = 1;
    p.sampleFormat = paInt16;
    p.suggestedLatency = 0.0348;
    PaStream* s = nullptr;
    if (Pa_OpenStream(&s, nullptr, &p, RATE, 256, paNoFlag, &raw_callback, &t) != paNoError) return 3;
    if (Pa_StartStream(s) != paNoError) return 4;
    std::this_thread::sleep_for(500ms);
    std::printf("flowing\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(seconds(60));
    return 0;
}

int play_stream(const std::string& player, velkor::AudioBuffer choice) {
    std::unique_ptr<velkor::AudioDevice> device;
    if (player == "native")
        device = std::make_unique<velkor::PulseDevice>();
    else
        device = std::make_unique<velkor::PortAudioDevice>();
    velkor::StreamTone st(600, 0.6, std::move(device), velkor::WakeLatency::platform(), choice);
    const velkor::StreamTone::Opened r = st.wait_open(seconds(10));
    if (!r.ok) {
        std::fprintf(stderr, "%s\n", r.error.c_str());
        return 3;
    }
    std::fprintf(stderr, "[%s] %s\n", r.kind.c_str(), r.description.c_str());
    // Past the first second after the open, in which the stream does not count gaps.
    std::this_thread::sleep_for(1200ms);
    st.play_samples(tone(TONE_SECONDS));
    const std::uint64_t from = st.mixer().stats().sounding_blocks;
    while (st.mixer().stats().sounding_blocks < from + 80) std::this_thread::sleep_for(5ms);
    std::printf("flowing\n");
    std::fflush(stdout);
    st.wait_done_for(seconds(30));
    const velkor::ToneMixer::Stats s = st.mixer().stats();
    std::fprintf(stderr, "counted: %llu underflows (%llu while due), %llu stalls, %llu silent blocks\n",
                 static_cast<unsigned long long>(s.underflows),
                 static_cast<unsigned long long>(s.due_underflows), static_cast<unsigned long long>(s.stalls),
                 static_cast<unsigned long long>(s.silent_blocks));
    st.close();
    return 0;
}

// ---- the parent

struct Hole {
    double ms = 0;            // silence from the hold on
    double elsewhere_ms = 0;  // silence elsewhere inside the tone (the machine's own stutter)
    bool found = false;
    std::string counted;  // the child's counters (stream players)
};

// The recording position reached at `t`, from the recorder's arrival times.
std::size_t position_at(const std::vector<PulseNullSink::Arrival>& arrivals, steady_clock::time_point t) {
    std::size_t pos = 0;
    for (const auto& a : arrivals) {
        if (a.at > t) break;
        pos = a.samples;
    }
    return pos;
}

Hole hold_once(PulseNullSink& sink, const std::string& player, const std::string& choice, int stall_ms) {
    Hole h;
    sink.start_recording();
    // Close-on-exec: only the player's own ends reach it (dup2 clears the flag there).
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return h;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::close(out[0]);
        ::close(err[0]);
        ::execl(self.c_str(), self.c_str(), "--play", player.c_str(), choice.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    char buf[64];
    const ssize_t got = ::read(out[0], buf, sizeof buf);  // "flowing", or the end of a failed child
    steady_clock::time_point stop_at{}, cont_at{};
    if (got > 0) {
        std::this_thread::sleep_for(1000ms);
        stop_at = steady_clock::now();
        ::kill(pid, SIGSTOP);
        std::this_thread::sleep_for(milliseconds(stall_ms));
        ::kill(pid, SIGCONT);
        cont_at = steady_clock::now();
        std::this_thread::sleep_for(3000ms);
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    std::string errors;
    while (true) {
        char e[512];
        const ssize_t n = ::read(err[0], e, sizeof e);
        if (n <= 0) break;
        errors.append(e, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    ::close(err[0]);
    std::this_thread::sleep_for(200ms);
    sink.stop_recording();
    if (got <= 0) {
        std::fprintf(stderr, "the player did not start: %s\n", errors.c_str());
        return h;
    }
    if (auto c = errors.find("counted: "); c != std::string::npos)
        h.counted = errors.substr(c + 9, errors.find('\n', c) - c - 9);
    const std::vector<std::int16_t> rec = sink.samples();
    const auto arrivals = sink.arrivals();
    // The hold shows in the recording from the moment it began (the recorder is 5 ms behind the
    // sink) until the tone comes back; it is searched from a little before.
    const std::size_t from = position_at(arrivals, stop_at - 100ms);
    const std::size_t to = std::min(rec.size(), position_at(arrivals, cont_at + 2500ms));
    std::size_t first = 0, last = rec.size();
    while (first < rec.size() && rec[first] == 0) ++first;
    while (last > first && rec[last - 1] == 0) --last;
    std::size_t run = 0;
    for (std::size_t i = first; i < last; ++i) {
        if (rec[i] == 0) {
            ++run;
            continue;
        }
        if (run >= MIN_RUN) {
            const std::size_t start = i - run;
            const double ms = 1000.0 * double(run) / RATE;
            if (start + run > from && start < to)
                h.ms += ms;
            else
                h.elsewhere_ms += ms;
        }
        run = 0;
    }
    h.found = true;
    return h;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "--play") {
        const std::string player = argv[2];
        if (player == "raw") return play_raw();
        return play_stream(player, choice_of(argc >= 4 ? argv[3] : "Auto"));
    }
    const auto players = split(argc > 1 ? argv[1] : "raw,portaudio,native");
    std::vector<int> stalls;
    for (const auto& s : split(argc > 2 ? argv[2] : "30,45,60,90,150,300"))
        stalls.push_back(std::atoi(s.c_str()));
    const auto choices = split(argc > 3 ? argv[3] : "Short,Auto,Safe");
    const int holds = argc > 4 ? std::atoi(argv[4]) : 3;
    if (!PulseNullSink::available()) {
        std::fprintf(stderr,
                     "needs pulseaudio, pulseaudio-utils and libasound2-plugins (scripts/setup.sh)\n");
        return 1;
    }
    PulseNullSink sink;
    if (!sink.started()) {
        std::fprintf(stderr, "the sound server did not start:\n%s\n", sink.log().c_str());
        return 1;
    }
    std::printf(
        "hole in the recording after a hold of the playing process (ms of silence from the hold on;"
        " silence elsewhere in the tone in brackets)\n");
    for (const auto& player : players) {
        const std::vector<std::string> mine = player == "raw" ? std::vector<std::string>{"-"} : choices;
        for (const auto& choice : mine) {
            for (int stall : stalls) {
                std::printf("%-9s %-5s hold %3d ms:", player.c_str(), choice.c_str(), stall);
                std::fflush(stdout);
                std::string counted;
                for (int k = 0; k < holds; ++k) {
                    const Hole h = hold_once(sink, player, choice, stall);
                    if (!h.found)
                        std::printf(" failed");
                    else
                        std::printf(" %6.1f (%.0f)", h.ms, h.elsewhere_ms);
                    std::fflush(stdout);
                    if (!h.counted.empty()) counted = h.counted;
                }
                if (!counted.empty()) std::printf("   last: %s", counted.c_str());
                std::printf("\n");
            }
        }
    }
    double load[3] = {0, 0, 0};
    if (::getloadavg(load, 3) > 0) std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    return 0;
}
