// Playback through a sink paced like a sound card: a private PulseAudio server with a null sink,
// reached through ALSA's default device and the pulse plugin, exactly as the terminal's stream
// reaches a desktop's sound server. Its monitor is recorded and searched for the messages.
//
// For each "Audio buffer" choice, on a fresh stream each time, with the machine idle and then
// with both cores kept busy by a bounded busy loop, it plays messages of about the given length
// with a pause of PAUSE between them (the quiet moment in which an adapting stream re-opens) and
// counts, per minute of played audio: the silent 256-sample blocks found in the recording, the
// underflows PortAudio reported and the silent blocks the mixer counted. It tells which messages
// had a dropout, which of the gaps and losses came with an underflow or a callback stall that the
// stream counted while sound was due (the stream's own signal) and which counted ones came with
// none, how low the device's queue came near each of them, and the latency asked and granted at
// the end. Then it measures the delay from sidetone on to the first sound read back from the
// sink. Before the phases and beside each, a real-time thread on every processor sleeping one
// block at a time tells how late the machine itself woke it (WakeMonitor): first 30 s with the
// processors left to sleep, then 30 s with the wake-up request held.
//
// bench_audio_sink [messages per phase (10)] [seconds per message (25)] [realtime 1|0 (1)]
//                  [wake-up request 1|0 (1, as the terminal)] [choices (Auto,Short,Safe)]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/latency_rule.h"
#include "audio/portaudio_device.h"
#include "audio/stream_tone.h"
#include "audio/wake_latency.h"
#include "gap_scan.h"
#include "morse/synth.h"
#include "pulse_sink.h"
#include "wake_monitor.h"

using namespace std::chrono;
using Block = std::vector<std::int16_t>;
using velkor::testing::PulseNullSink;

namespace {

// About `seconds` of Morse at 20 WPM, 600 Hz.
Block message(double seconds, int variant) {
    static const char* words[] = {"CQ", "DE", "VELKOR", "TEST", "PARIS", "73", "QTH", "RST", "599", "K"};
    std::string text;
    Block s;
    int w = variant;
    while (true) {
        std::string next = text + (text.empty() ? "" : " ") + words[w++ % 10];
        Block b = velkor::build_samples(next, 20, std::nullopt, 600, 0.6, 44100);
        if (double(b.size()) / 44100 > seconds && !text.empty()) break;
        text = next;
        s = std::move(b);
    }
    return s;
}

constexpr milliseconds PAUSE{1500};
constexpr milliseconds NEAR{300};  // a counted gap and a recorded one this close are the same

struct Phase {
    double played_s = 0;
    std::size_t found = 0, clean = 0, expected = 0;
    std::size_t rec_silent_blocks = 0, rec_gaps = 0, drops = 0, corrupted = 0;
    std::uint64_t underflows = 0, mixer_silent = 0, stalls = 0, due_underflows = 0;
    velkor::testing::WakeMonitor::Result machine;
    std::size_t faults = 0, faults_with_late_wakeup = 0;
    std::size_t faults_counted = 0;   // gaps and losses with a counted one near them
    std::size_t counted = 0;          // counted gaps (while sound was due) ...
    std::size_t counted_unheard = 0;  // ... with no recorded gap or loss near them
    std::vector<std::size_t> faulty;  // messages with a dropout
    velkor::AudioDevice::Latency start, end;
    std::vector<std::string> steps;  // the stream's re-open lines
    // The lowest the device's queue came within NEAR of each gap or loss (and whether a count
    // came near it), and of each count that came with no gap; negative: the device said nothing.
    std::vector<std::pair<double, bool>> queue_at_faults;
    std::vector<double> queue_at_unheard;
    double queue_lowest = -1;
};

// When the sink played recording position `at`, from the times the recording's reads came.
std::optional<steady_clock::time_point> played_at(std::size_t at,
                                                  const std::vector<PulseNullSink::Arrival>& arrivals) {
    const auto read =
        std::find_if(arrivals.begin(), arrivals.end(), [&](const auto& a) { return a.samples > at; });
    if (read == arrivals.end()) return std::nullopt;
    return read->at -
           duration_cast<steady_clock::duration>(duration<double>(double(read->samples - at) / 44100.0));
}

// The times at which the stream's counts of gaps while sound was due went up, looked at every
// 2 ms: what an adapting stream acts on; and the lowest the device's queue came in each look.
class CountWatch {
public:
    struct Queue {
        steady_clock::time_point at;
        double lowest;  // seconds
    };

    explicit CountWatch(velkor::ToneMixer& mixer) : mixer_(mixer) {
        thread_ = std::thread([this] {
            std::uint64_t seen = total();
            mixer_.take_lowest_queue();
            while (!stop_.load()) {
                std::this_thread::sleep_for(milliseconds(2));
                const std::uint64_t now = total();
                for (; seen < now; ++seen) at_.push_back(steady_clock::now());
                if (const double q = mixer_.take_lowest_queue(); q >= 0)
                    queue_.push_back({steady_clock::now(), q});
            }
        });
    }
    std::vector<steady_clock::time_point> stop() {
        stop_ = true;
        thread_.join();
        return at_;
    }
    const std::vector<Queue>& queue() const { return queue_; }

private:
    std::uint64_t total() const {
        const auto st = mixer_.stats();
        return st.due_underflows + st.stalls;
    }
    velkor::ToneMixer& mixer_;
    std::atomic<bool> stop_{false};
    std::vector<steady_clock::time_point> at_;
    std::vector<Queue> queue_;
    std::thread thread_;
};

// How many of the gaps and losses the sink played within 150 ms of a wake-up of the monitor
// that came late: a stall of the whole machine rather than of the stream.
std::size_t with_late_wakeup(const std::vector<std::size_t>& faults_at,
                             const std::vector<PulseNullSink::Arrival>& arrivals,
                             const std::vector<velkor::testing::WakeMonitor::Late>& late) {
    std::size_t n = 0;
    for (const std::size_t at : faults_at) {
        const auto when = played_at(at, arrivals);
        if (!when) continue;
        const auto played = *when;
        for (const auto& l : late)
            if (played >= l.woke - l.by - 150ms && played <= l.woke + 150ms) {
                ++n;
                break;
            }
    }
    return n;
}

// The lowest queue noted within NEAR of `t`.
double lowest_near(steady_clock::time_point t, const std::vector<CountWatch::Queue>& q) {
    double low = -1;
    for (const auto& e : q)
        if (e.at - t < NEAR && t - e.at < NEAR && (low < 0 || e.lowest < low)) low = e.lowest;
    return low;
}

Phase play_phase(velkor::StreamTone& st, PulseNullSink& sink, int messages, double seconds) {
    Phase p;
    std::vector<Block> msgs;
    for (int k = 0; k < messages; ++k) msgs.push_back(message(seconds, k));
    const auto before = st.mixer().stats();
    p.start = st.latency();
    velkor::testing::WakeMonitor monitor;
    monitor.start();
    sink.start_recording();
    CountWatch counts(st.mixer());
    std::this_thread::sleep_for(milliseconds(300));
    for (const Block& m : msgs) {
        st.play_samples(m);
        st.wait_done_for(duration_cast<nanoseconds>(duration<double>(seconds * 3)));
        p.played_s += double(m.size()) / 44100;
        std::this_thread::sleep_for(PAUSE);
    }
    const auto counted_at = counts.stop();
    sink.stop_recording();
    p.machine = monitor.stop();
    p.end = st.latency();
    const auto after = st.mixer().stats();
    const auto scan = velkor::testing::scan_gaps(sink.samples(), msgs);
    const auto arrivals = sink.arrivals();
    std::vector<steady_clock::time_point> faults_played;
    for (const std::size_t at : scan.faults_at)
        if (const auto t = played_at(at, arrivals)) faults_played.push_back(*t);
    const auto near = [](steady_clock::time_point a, steady_clock::time_point b) {
        return a - b < NEAR && b - a < NEAR;
    };
    for (const auto f : faults_played) {
        const bool counted =
            std::any_of(counted_at.begin(), counted_at.end(), [&](auto c) { return near(f, c); });
        if (counted) ++p.faults_counted;
        p.queue_at_faults.push_back({lowest_near(f, counts.queue()), counted});
    }
    p.counted = counted_at.size();
    for (const auto c : counted_at)
        if (std::none_of(faults_played.begin(), faults_played.end(), [&](auto f) { return near(f, c); })) {
            ++p.counted_unheard;
            p.queue_at_unheard.push_back(lowest_near(c, counts.queue()));
        }
    for (const auto& e : counts.queue())
        if (p.queue_lowest < 0 || e.lowest < p.queue_lowest) p.queue_lowest = e.lowest;
    p.faulty = scan.faulty;
    p.expected = msgs.size();
    p.found = scan.messages_found;
    p.clean = scan.messages_clean;
    p.rec_silent_blocks = scan.silent_blocks;
    p.rec_gaps = scan.gaps;
    p.corrupted = scan.corrupted;
    p.drops = scan.drops;
    p.underflows = after.underflows - before.underflows;
    p.mixer_silent = after.silent_blocks - before.silent_blocks;
    p.stalls = after.stalls - before.stalls;
    p.due_underflows = after.due_underflows - before.due_underflows;
    p.faults = scan.faults_at.size();
    p.faults_with_late_wakeup = with_late_wakeup(scan.faults_at, sink.arrivals(), p.machine.late_wakeups);
    return p;
}

// Sidetone on -> first non-zero sample read back from the monitor, in ms, per trial.
std::vector<double> sidetone_delays(velkor::StreamTone& st, PulseNullSink& sink, int trials) {
    std::vector<double> d;
    sink.start_recording();
    std::this_thread::sleep_for(milliseconds(500));
    for (int t = 0; t < trials; ++t) {
        const std::size_t from = sink.recorded();
        const auto on = steady_clock::now();
        st.on();
        std::this_thread::sleep_for(milliseconds(150));
        st.off();
        std::this_thread::sleep_for(milliseconds(150 + 17 * (t % 5)));
        const Block s = sink.samples();
        const auto arr = sink.arrivals();
        std::size_t first = from;
        while (first < s.size() && s[first] == 0) ++first;
        if (first == s.size()) continue;
        for (const auto& a : arr)
            if (a.samples > first) {
                // The read that brought it; the sample came that much before the read's end.
                const double back = double(a.samples - first) / 44100.0;
                d.push_back(duration<double, std::milli>(a.at - on).count() - back * 1000.0);
                break;
            }
    }
    sink.stop_recording();
    std::sort(d.begin(), d.end());
    return d;
}

// Message numbers counted from 1, as "1, 4, 5".
std::string numbered(const std::vector<std::size_t>& indices, const char* separator) {
    std::string text;
    for (const std::size_t m : indices) {
        if (!text.empty()) text += separator;
        text += std::to_string(m + 1);
    }
    return text;
}

// What the monitor saw, for one line of the report.
std::string describe(const velkor::testing::WakeMonitor::Result& r) {
    using velkor::testing::WakeMonitor;
    char text[256];
    std::snprintf(
        text, sizeof text,
        "%zu of %zu block sleeps woke more than %lld ms late, %zu more than %lld ms (worst %.1f ms); "
        "steal %.0f ms",
        r.late, r.wakeups, static_cast<long long>(WakeMonitor::LATE.count()), r.very_late,
        static_cast<long long>(WakeMonitor::VERY_LATE.count()), r.worst_ms, r.steal_ms);
    return text;
}

std::string queue_text(double seconds) {
    if (seconds < 0) return "unknown";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", seconds * 1e3);
    return text;
}

void print_phase(const char* name, const Phase& p) {
    const double min = p.played_s / 60.0;
    std::printf(
        "%-8s %6.1f s played, %zu/%zu messages without a dropout | per minute: %6.2f silent blocks in the "
        "recording (%zu gaps), %6.2f underflows, %6.2f mixer silent blocks, %6.2f callback stalls | %zu "
        "places "
        "with lost samples, %zu corrupted samples\n",
        name, p.played_s, p.clean, p.expected, p.rec_silent_blocks / min, p.rec_gaps,
        double(p.underflows) / min, double(p.mixer_silent) / min, double(p.stalls) / min, p.drops,
        p.corrupted);
    std::printf("         machine: %s; %zu of %zu gaps and losses came with a late wake-up\n",
                describe(p.machine).c_str(), p.faults_with_late_wakeup, p.faults);
    const std::string faulty = numbered(p.faulty, ", ");
    std::printf(
        "         stream's signal: %zu of %zu gaps and losses came with an underflow or stall counted while "
        "sound was due (%llu underflows, %llu of them while due; %llu stalls); %zu of %zu counted came with "
        "no gap; dropouts in messages: %s\n",
        p.faults_counted, p.faults, static_cast<unsigned long long>(p.underflows),
        static_cast<unsigned long long>(p.due_underflows), static_cast<unsigned long long>(p.stalls),
        p.counted_unheard, p.counted, faulty.empty() ? "none" : faulty.c_str());
    std::printf(
        "         latency asked %.1f ms, granted %.1f ms at the start; asked %.1f ms, granted %.1f ms at the "
        "end\n",
        p.start.asked * 1e3, p.start.granted * 1e3, p.end.asked * 1e3, p.end.granted * 1e3);
    std::string at_faults, at_unheard;
    for (const auto& [q, counted] : p.queue_at_faults)
        at_faults +=
            (at_faults.empty() ? "" : ", ") + queue_text(q) + (counted ? " (counted)" : " (not counted)");
    for (const double q : p.queue_at_unheard) at_unheard += (at_unheard.empty() ? "" : ", ") + queue_text(q);
    std::printf(
        "         device's queue: lowest %s in the phase; lowest near each gap or loss: %s; near each count "
        "with no gap: %s\n",
        queue_text(p.queue_lowest).c_str(), at_faults.empty() ? "-" : at_faults.c_str(),
        at_unheard.empty() ? "-" : at_unheard.c_str());
    for (const auto& line : p.steps) std::printf("         %s\n", line.c_str());
}

// The machine alone, before any sound: how late the processors wake from idle, left to sleep
// and with the wake-up request held.
void machine_alone(std::chrono::seconds each) {
    auto show = [&](const char* how, const velkor::testing::WakeMonitor::Result& r) {
        std::printf("machine alone %lld s, %s: %s\n", static_cast<long long>(each.count()), how,
                    describe(r).c_str());
    };
    velkor::testing::WakeMonitor monitor;
    monitor.start();
    std::this_thread::sleep_for(each);
    show("processors left to sleep", monitor.stop());
    auto request = velkor::WakeLatency::platform();
    if (!request->hold()) {
        std::printf("machine alone: no wake-up request (%s)\n", request->problem().c_str());
        return;
    }
    monitor.start();
    std::this_thread::sleep_for(each);
    const auto held = monitor.stop();
    request->release();
    show("wake-up request held", held);
}

struct Run {
    velkor::AudioBuffer buffer;
    Phase idle, loaded;
    std::vector<double> delays_idle, delays_loaded;
};

// One phase on a fresh stream asking what `buffer` says, then the sidetone delays on it.
bool stream_phase(velkor::AudioBuffer buffer, bool realtime, bool wake, PulseNullSink& sink, int messages,
                  double seconds, Phase& phase, std::vector<double>& delays) {
    velkor::StreamTone st(600, 0.6, std::make_unique<velkor::PortAudioDevice>(realtime),
                          wake ? velkor::WakeLatency::platform() : nullptr, buffer);
    std::mutex m;
    std::vector<std::string> steps;
    const auto t0 = steady_clock::now();
    st.set_log([&](const std::string& line) {
        char at[32];
        std::snprintf(at, sizeof at, "%6.1f s: ", duration<double>(steady_clock::now() - t0).count());
        std::lock_guard lock(m);
        steps.push_back(at + line);
    });
    const auto opened = st.wait_open(10s);
    if (!opened.ok) {
        std::fprintf(stderr, "stream: %s\n", opened.error.c_str());
        return false;
    }
    std::printf("%s: stream %s\n", std::string(velkor::audio_buffer_text(buffer)).c_str(),
                opened.description.c_str());
    // The stream has run a while before the first message, as the terminal's has.
    std::this_thread::sleep_for(1500ms);
    phase = play_phase(st, sink, messages, seconds);
    delays = sidetone_delays(st, sink, 20);
    st.close();
    std::lock_guard lock(m);
    phase.steps = steps;
    return true;
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int messages = argc > 1 ? std::atoi(argv[1]) : 10;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 25;
    const bool realtime = argc > 3 ? std::atoi(argv[3]) != 0 : velkor::PortAudioDevice::REALTIME_DEFAULT;
    const bool wake = argc > 4 ? std::atoi(argv[4]) != 0 : true;
    std::vector<Run> runs;
    {
        const std::string list = argc > 5 ? argv[5] : "Auto,Short,Safe";
        for (const auto b :
             {velkor::AudioBuffer::Auto, velkor::AudioBuffer::Short, velkor::AudioBuffer::Safe})
            if (list.find(velkor::audio_buffer_text(b)) != std::string::npos)
                runs.push_back(Run{b, {}, {}, {}, {}});
    }
    if (!PulseNullSink::available()) {
        std::fprintf(stderr,
                     "needs pulseaudio, pulseaudio-utils and libasound2-plugins (scripts/setup.sh)\n");
        return 2;
    }
    std::printf("load average at the start: %s\n", load_average().c_str());
    machine_alone(30s);
    PulseNullSink sink;
    if (!sink.started()) {
        std::fprintf(stderr, "the private PulseAudio server did not start:\n%s\n", sink.log().c_str());
        return 1;
    }
    std::printf("%d messages of about %.0f s per phase, %lld ms apart\n", messages, seconds,
                static_cast<long long>(PAUSE.count()));

    for (Run& r : runs) {
        if (!stream_phase(r.buffer, realtime, wake, sink, messages, seconds, r.idle, r.delays_idle)) return 1;
        print_phase((std::string("idle ") + std::string(velkor::audio_buffer_text(r.buffer))).c_str(),
                    r.idle);
    }
    std::printf("load average before the loaded phases: %s\n", load_average().c_str());

    std::atomic<bool> busy{true};
    std::vector<std::thread> load;
    const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
    const auto load_end =
        steady_clock::now() + duration<double>(double(runs.size()) * (messages * (seconds * 2 + 2) + 60));
    for (unsigned c = 0; c < cores; ++c)
        load.emplace_back([&] {
            volatile std::uint64_t x = 0;
            while (busy.load(std::memory_order_relaxed) && steady_clock::now() < load_end)
                for (int i = 0; i < 100000; ++i) x = x + i;
        });
    bool ok = true;
    for (Run& r : runs) {
        ok = stream_phase(r.buffer, realtime, wake, sink, messages, seconds, r.loaded, r.delays_loaded);
        if (!ok) break;
        print_phase((std::string("loaded ") + std::string(velkor::audio_buffer_text(r.buffer))).c_str(),
                    r.loaded);
    }
    busy = false;
    for (auto& t : load) t.join();
    if (!ok) return 1;

    auto delay = [](const std::vector<double>& d) {
        char text[64];
        if (d.empty()) return std::string("no sound found");
        std::snprintf(text, sizeof text, "%.1f / %.1f ms", d[d.size() / 2], d.back());
        return std::string(text);
    };
    auto row = [&](const Run& r, const char* phase, const Phase& p, const std::vector<double>& d) {
        const std::string faulty = numbered(p.faulty, ",");
        std::printf("%-6s %-7s %2zu/%-2zu  %-12s  %5.1f / %5.1f ms   %3zu               %s\n",
                    std::string(velkor::audio_buffer_text(r.buffer)).c_str(), phase, p.clean, p.expected,
                    faulty.empty() ? "-" : faulty.c_str(), p.end.asked * 1e3, p.end.granted * 1e3,
                    p.machine.very_late, delay(d).c_str());
    };
    std::printf(
        "\nbuffer phase   clean  dropouts in   latency asked / granted  monitor stalls > %lld ms  sidetone "
        "median / worst\n",
        static_cast<long long>(velkor::testing::WakeMonitor::VERY_LATE.count()));
    for (const Run& r : runs) row(r, "idle", r.idle, r.delays_idle);
    for (const Run& r : runs) row(r, "loaded", r.loaded, r.delays_loaded);
    std::printf("load average at the end: %s\n", load_average().c_str());
    return 0;
}
