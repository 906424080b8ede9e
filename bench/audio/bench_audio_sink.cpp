// Playback through a sink paced like a sound card: a private PulseAudio server with a null sink,
// reached through ALSA's default device and the pulse plugin, exactly as the terminal's stream
// reaches a desktop's sound server. Its monitor is recorded and searched for the messages.
//
// For the machine idle and then with both cores kept busy by a bounded busy loop, it plays
// messages of about the given length back to back and counts, per minute of played audio:
// the silent 256-sample blocks found in the recording, the underflows PortAudio reported and
// the silent blocks the mixer counted. Then it measures the delay from sidetone on to the
// first sound read back from the sink. Before the phases and beside each, a real-time thread on
// every processor sleeping one block at a time tells how late the machine itself woke it
// (WakeMonitor): first 30 s with the processors left to sleep, then 30 s with the wake-up
// request held.
//
// bench_audio_sink [messages per phase (10)] [seconds per message (25)] [realtime 1|0 (1)]
//                  [wake-up request 1|0 (1, as the terminal)] [latency ms (what the device sustains)]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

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

struct Phase {
    double played_s = 0;
    std::size_t found = 0, clean = 0, expected = 0;
    std::size_t rec_silent_blocks = 0, rec_gaps = 0, drops = 0, corrupted = 0;
    std::uint64_t underflows = 0, mixer_silent = 0, stalls = 0;
    velkor::testing::WakeMonitor::Result machine;
    std::size_t faults = 0, faults_with_late_wakeup = 0;
};

// How many of the gaps and losses the sink played within 150 ms of a wake-up of the monitor
// that came late: a stall of the whole machine rather than of the stream.
std::size_t with_late_wakeup(const std::vector<std::size_t>& faults_at,
                             const std::vector<PulseNullSink::Arrival>& arrivals,
                             const std::vector<velkor::testing::WakeMonitor::Late>& late) {
    std::size_t n = 0;
    for (const std::size_t at : faults_at) {
        const auto read =
            std::find_if(arrivals.begin(), arrivals.end(), [&](const auto& a) { return a.samples > at; });
        if (read == arrivals.end()) continue;
        const auto played = read->at - duration_cast<steady_clock::duration>(
                                           duration<double>(double(read->samples - at) / 44100.0));
        for (const auto& l : late)
            if (played >= l.woke - l.by - 150ms && played <= l.woke + 150ms) {
                ++n;
                break;
            }
    }
    return n;
}

Phase play_phase(velkor::StreamTone& st, PulseNullSink& sink, int messages, double seconds) {
    Phase p;
    std::vector<Block> msgs;
    for (int k = 0; k < messages; ++k) msgs.push_back(message(seconds, k));
    const auto before = st.mixer().stats();
    velkor::testing::WakeMonitor monitor;
    monitor.start();
    sink.start_recording();
    std::this_thread::sleep_for(milliseconds(300));
    for (const Block& m : msgs) {
        st.play_samples(m);
        st.wait_done_for(duration_cast<nanoseconds>(duration<double>(seconds * 3)));
        p.played_s += double(m.size()) / 44100;
    }
    std::this_thread::sleep_for(milliseconds(300));
    sink.stop_recording();
    p.machine = monitor.stop();
    const auto after = st.mixer().stats();
    const auto scan = velkor::testing::scan_gaps(sink.samples(), msgs);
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

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int messages = argc > 1 ? std::atoi(argv[1]) : 10;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 25;
    const bool realtime = argc > 3 ? std::atoi(argv[3]) != 0 : velkor::PortAudioDevice::REALTIME_DEFAULT;
    const bool wake = argc > 4 ? std::atoi(argv[4]) != 0 : true;
    const double latency = argc > 5 ? std::atof(argv[5]) / 1000.0 : 0.0;
    if (!PulseNullSink::available()) {
        std::fprintf(stderr,
                     "needs pulseaudio, pulseaudio-utils and libasound2-plugins (scripts/setup.sh)\n");
        return 2;
    }
    machine_alone(30s);
    PulseNullSink sink;
    if (!sink.started()) {
        std::fprintf(stderr, "the private PulseAudio server did not start:\n%s\n", sink.log().c_str());
        return 1;
    }
    velkor::StreamTone st(600, 0.6, std::make_unique<velkor::PortAudioDevice>(realtime, latency),
                          wake ? velkor::WakeLatency::platform() : nullptr);
    const auto opened = st.wait_open(10s);
    if (!opened.ok) {
        std::fprintf(stderr, "stream: %s\n", opened.error.c_str());
        return 1;
    }
    std::printf("stream: %s\n", opened.description.c_str());
    std::printf("%d messages of about %.0f s per phase\n", messages, seconds);

    const Phase idle = play_phase(st, sink, messages, seconds);
    print_phase("idle", idle);
    const auto delays = sidetone_delays(st, sink, 20);

    std::atomic<bool> busy{true};
    std::vector<std::thread> load;
    const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
    const auto load_end = steady_clock::now() + duration<double>(messages * seconds * 2 + 60);
    for (unsigned c = 0; c < cores; ++c)
        load.emplace_back([&] {
            volatile std::uint64_t x = 0;
            while (busy.load(std::memory_order_relaxed) && steady_clock::now() < load_end)
                for (int i = 0; i < 100000; ++i) x = x + i;
        });
    const Phase loaded = play_phase(st, sink, messages, seconds);
    const auto delays_loaded = sidetone_delays(st, sink, 20);
    busy = false;
    for (auto& t : load) t.join();
    print_phase("loaded", loaded);

    auto show = [](const char* name, const std::vector<double>& d) {
        if (d.empty()) {
            std::printf("sidetone delay %s: no sound found\n", name);
            return;
        }
        std::printf("sidetone on -> first sound at the sink, %s: median %.1f ms, max %.1f ms (%zu trials)\n",
                    name, d[d.size() / 2], d.back(), d.size());
    };
    show("idle", delays);
    show("loaded", delays_loaded);
    st.close();
    return 0;
}
