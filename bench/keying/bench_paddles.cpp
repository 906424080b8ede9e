// The paddle keyer against its ideal: how exactly its elements come out through the live stream
// into a sink paced like a sound card (a private PulseAudio null sink, its monitor recorded), and
// with no stream (the keyer thread on the steady clock); and what the decoder makes of them.
//
// A text is turned into paddle moves as an operator keys iambically: the first paddle of each
// letter pressed when the keyer is idle, every further element asked for by a 1 ms tap of its
// paddle in the middle of the element before it (paddle memory), letters 3 dits apart and words 7.
// The pure keyer gives the ideal edges of those moves; the moves are then replayed in real time.
//
// Figures, for each speed:
// - stream (the "Short" audio buffer, the closest sidetone): in the recording, each tone's start and end
// against the ideal, measured from the
//   first tone of its letter (inside a letter every edge should fall on its exact sample); the
//   start of each letter against the ideal spacing from the letter before (block quantisation
//   and the replaying thread's wake-ups); from a paddle press to the block the keyer started in
//   (the edge follows the paddle within one block); the decoder's character error rate on the
//   keyer's reports.
// - no stream: how late after its ideal time each edge was reported by the keyer thread, and the
//   decoder's character error rate.
//
// bench_paddles [speeds (15,25,40)] [text repeats (2); 0: the word PARIS alone]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/keyer_thread.h"
#include "audio/paddle_keying.h"
#include "audio/stream_tone.h"
#include "keyed_text.h"
#include "keyer_report_text.h"
#include "morse/cw_decoder.h"
#include "morse/keyer.h"
#include "morse/morse_tables.h"
#include "pulse_sink.h"

using namespace std::chrono;
using velkor::Keyer;
using velkor::KeyerEdge;
using velkor::KeyerMode;
using velkor::KeyerReport;
using velkor::Paddle;

namespace {

constexpr int RATE = 44100;
const char* TEXT = "CQ CQ DE VELKOR PARIS 73 QTH BERLIN RST 599 THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG";

struct Move {
    std::int64_t at;  // microseconds from the start
    Paddle paddle;
    bool down;
};

struct Plan {
    std::vector<Move> moves;
    std::vector<KeyerEdge> edges;  // ideal, microseconds
    std::vector<int> run_of_edge;  // which letter each edge belongs to
    std::int64_t end = 0;
};

Plan plan(const std::string& text, double wpm) {
    const std::int64_t dit = std::llround(1.2e6 / wpm);
    Keyer k(KeyerMode::IambicB, dit);
    Plan p;
    int run = -1;
    auto drain = [&](std::int64_t until) {
        while (auto e = k.next(until)) {
            p.edges.push_back(*e);
            p.run_of_edge.push_back(run);
        }
    };
    auto tap = [&](std::int64_t at, char element) {
        const Paddle pd = element == '.' ? Paddle::Dit : Paddle::Dah;
        drain(at);
        k.paddle(pd, true);
        p.moves.push_back({at, pd, true});
        drain(at + 1000);
        k.paddle(pd, false);
        p.moves.push_back({at + 1000, pd, false});
    };
    std::int64_t t = 0;
    for (std::size_t w = 0; w < text.size(); ++w) {
        const char c = text[w];
        if (c == ' ') {
            t += 4 * dit;  // 3 dits already follow each letter: 7 in all
            continue;
        }
        const std::string pat = velkor::MORSE.at(c);
        drain(t - 1);  // what is left of the letter before
        ++run;
        std::int64_t start = t;
        tap(start, pat[0]);
        for (std::size_t i = 1; i < pat.size(); ++i) {
            const std::int64_t len = (pat[i - 1] == '-' ? 3 : 1) * dit;
            tap(start + len / 2, pat[i]);
            start += len + dit;
        }
        const std::int64_t last_up = start + (pat.back() == '-' ? 3 : 1) * dit;
        t = last_up + 3 * dit;
    }
    p.end = t + 10 * dit;
    drain(p.end);
    return p;
}

std::string expected_pattern(const std::string& text) {
    std::string s;
    for (char c : text)
        if (c != ' ') s += velkor::MORSE.at(c);
    return s;
}

struct Stat {
    std::vector<double> v;
    void add(double x) { v.push_back(x); }
    std::string text(const char* unit, int decimals = 2) const {
        if (v.empty()) return "n/a";
        std::vector<double> a;
        for (double x : v) a.push_back(std::abs(x));
        std::sort(a.begin(), a.end());
        char buf[128];
        std::snprintf(buf, sizeof buf, "median %.*f %s, worst %.*f %s (n=%zu)", decimals, a[a.size() / 2],
                      unit, decimals, a.back(), unit, a.size());
        return buf;
    }
};

// The decoder as the window drives it: each report's time into key_down / key_up, a tick every
// 20 ms of report time, none while a run of elements is being formed.
std::string decode(const std::vector<KeyerReport>& rs, double wpm) {
    // Started at the keyer's speed, as the window does in the paddle modes.
    velkor::Decoder d(wpm);
    std::string out;
    d.on_text = [&](const std::string& t) {
        if (t == " ") {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += t;
        }
    };
    if (std::getenv("BENCH_PADDLES_VERBOSE"))
        d.on_debug = [](const std::string& line) { std::printf("  [DECODE] %s\n", line.c_str()); };
    if (rs.empty()) return out;
    double beat = rs.front().t;
    bool forming = false;
    for (const KeyerReport& r : rs) {
        while (beat + 0.02 < r.t) {
            beat += 0.02;
            if (!forming) d.tick(beat);
        }
        switch (r.kind) {
            case KeyerReport::Kind::Down:
                forming = true;
                d.key_down(r.t);
                break;
            case KeyerReport::Kind::Up:
                d.key_up(r.t);
                break;
            case KeyerReport::Kind::Idle:
            case KeyerReport::Kind::Lost:  // never from the mixer driven here
                forming = false;
                break;
        }
    }
    d.tick(rs.back().t + 5.0);
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

double cer(const std::string& got, const std::string& want) {
    return double(velkor::keyed::edit_distance(got, want)) / double(want.size());
}

// Tones in a recording: (first, last) sample above the threshold, apart by more than `gap`.
std::vector<std::pair<std::size_t, std::size_t>> tones(const std::vector<std::int16_t>& s, std::size_t gap) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    bool in = false;
    std::size_t start = 0, last = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (std::abs(int(s[i])) < 300) continue;
        if (in && i - last > gap) {
            out.push_back({start, last});
            in = false;
        }
        if (!in) start = i;
        in = true;
        last = i;
    }
    if (in) out.push_back({start, last});
    return out;
}

// Replays the moves in real time from t0; `move` is called with the move and its actual time.
template <class F>
void replay(const Plan& p, steady_clock::time_point t0, F move) {
    for (const Move& m : p.moves) {
        std::this_thread::sleep_until(t0 + microseconds(m.at));
        move(m, velkor::KeyerThread::seconds_now());
    }
    std::this_thread::sleep_until(t0 + microseconds(p.end) + milliseconds(300));
}

template <class Source>
struct Reader {
    explicit Reader(Source src) : src_(std::move(src)), thread_([this] { run(); }) {}
    ~Reader() { stop(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    void run() {
        KeyerReport buf[64];
        while (!stop_) {
            const std::size_t n = src_(buf, 64);
            const double now = velkor::KeyerThread::seconds_now();
            for (std::size_t i = 0; i < n; ++i) {
                reports.push_back(buf[i]);
                received.push_back(now);
            }
            std::this_thread::sleep_for(microseconds(100));
        }
    }
    Source src_;
    std::atomic<bool> stop_{false};
    std::vector<KeyerReport> reports;
    std::vector<double> received;
    std::thread thread_;
};

void run_stream(double wpm, const std::string& text) {
    const Plan p = plan(text, wpm);
    velkor::testing::PulseNullSink sink;
    if (!sink.started()) {
        std::printf("stream %2.0f WPM: the null sink did not start\n", wpm);
        return;
    }
    velkor::StreamTone stream(600, 0.6, velkor::AudioBuffer::Short);
    const auto opened = stream.wait_open(seconds(10));
    if (!opened.ok) {
        std::printf("stream %2.0f WPM: %s\n", wpm, opened.error.c_str());
        return;
    }
    velkor::ToneMixer& mixer = stream.mixer();
    mixer.keyer_configure(true, KeyerMode::IambicB, velkor::PaddleKeying::dit_samples(wpm));
    sink.start_recording();
    while (sink.recorded() == 0) std::this_thread::sleep_for(milliseconds(10));
    std::this_thread::sleep_for(milliseconds(300));

    Reader reader([&](KeyerReport* out, std::size_t max) { return mixer.keyer_reports(out, max); });
    std::vector<double> press_times;
    const auto t0 = steady_clock::now() + milliseconds(100);
    replay(p, t0, [&](const Move& m, double now) {
        if (m.down) stream.sound_due();
        mixer.keyer_paddle(m.paddle, m.down);
        press_times.push_back(now);
    });
    reader.stop();
    std::this_thread::sleep_for(milliseconds(300));
    sink.stop_recording();
    const auto la = [] {
        std::ifstream f("/proc/loadavg");
        std::string s;
        std::getline(f, s);
        return s;
    }();
    const velkor::ToneMixer::Stats st = mixer.stats();
    stream.close();

    // Press to the block the run's first edge came in: the first Down of each run against the
    // press that began it (the first move of each letter is its press).
    Stat follow;
    {
        std::vector<double> downs;
        for (const auto& r : reader.reports)
            if (r.kind == KeyerReport::Kind::Down) downs.push_back(r.t);
        std::size_t k = 0;
        int last_run = -1;
        for (std::size_t e = 0; e < p.edges.size(); ++e) {
            if (!p.edges[e].down) continue;
            // Two moves per element: the tap that asked for it. A letter's first element starts
            // at its tap's press.
            if (p.run_of_edge[e] != last_run && k < downs.size() && 2 * k < press_times.size())
                follow.add((downs[k] - press_times[2 * k]) * 1000.0);
            last_run = p.run_of_edge[e];
            ++k;
        }
    }

    // Edges in the recording.
    const std::int64_t dit_s = velkor::PaddleKeying::dit_samples(wpm);
    const auto found = tones(sink.samples(), static_cast<std::size_t>(dit_s / 2));
    std::vector<std::pair<std::int64_t, std::int64_t>> ideal;  // (down, up) in samples
    std::vector<int> ideal_run;
    for (std::size_t e = 0; e + 1 < p.edges.size(); e += 2) {
        ideal.push_back(
            {std::llround(p.edges[e].at * 1e-6 * RATE), std::llround(p.edges[e + 1].at * 1e-6 * RATE)});
        ideal_run.push_back(p.run_of_edge[e]);
    }
    if (std::getenv("BENCH_PADDLES_VERBOSE")) {
        for (std::size_t i = 0; i < std::min(found.size(), ideal.size()); ++i)
            std::printf("  tone %zu (letter %d): found %zu-%zu (%zu), ideal %lld-%lld (%lld)\n", i,
                        ideal_run[i], found[i].first, found[i].second, found[i].second - found[i].first,
                        (long long)ideal[i].first, (long long)ideal[i].second,
                        (long long)(ideal[i].second - ideal[i].first));
        for (const auto& r : reader.reports)
            std::printf("  report %d at %lld (%.6f)\n", int(r.kind), (long long)r.tick, r.t);
    }
    Stat inside_start, inside_end, letter_start;
    if (found.size() == ideal.size()) {
        std::size_t first = 0;
        for (std::size_t i = 0; i < ideal.size(); ++i) {
            if (i == 0 || ideal_run[i] != ideal_run[i - 1]) {
                if (i > 0) {
                    const double want = double(ideal[i].first - ideal[first].first);
                    const double got = double(found[i].first) - double(found[first].first);
                    letter_start.add((got - want) * 1000.0 / RATE);
                }
                first = i;
                continue;
            }
            inside_start.add((double(found[i].first) - double(found[first].first) -
                              double(ideal[i].first - ideal[first].first)) *
                             1000.0 / RATE);
            inside_end.add((double(found[i].second) - double(found[first].second) -
                            double(ideal[i].second - ideal[first].second)) *
                           1000.0 / RATE);
        }
    }
    // The keyer's own edges inside letters, in stream samples from the letter's first.
    Stat reported;
    {
        std::vector<std::int64_t> ticks;
        for (const auto& r : reader.reports)
            if (r.kind != KeyerReport::Kind::Idle) ticks.push_back(r.tick);
        if (ticks.size() == p.edges.size()) {
            std::size_t first = 0;
            for (std::size_t e = 0; e < ticks.size(); ++e) {
                if (e == 0 || p.run_of_edge[e] != p.run_of_edge[e - 1]) {
                    first = e;
                    continue;
                }
                // In whole dits of the stream's dit (whole samples, 2117 at 25 WPM for 2116.8).
                const double dits = double(p.edges[e].at - p.edges[first].at) / (1.2e6 / wpm);
                const std::int64_t want = std::llround(dits * double(dit_s));
                reported.add(double(ticks[e] - ticks[first] - want));
            }
        }
    }
    const std::string want_pat = expected_pattern(text);
    const std::string decoded = decode(reader.reports, wpm);
    std::printf(
        "stream %2.0f WPM: %zu tones recorded of %zu, elements %s; load %s\n"
        "  inside letters, keyer edges off the ideal: %s\n"
        "  inside letters, tone starts off the ideal: %s\n"
        "  inside letters, tone ends off the ideal:   %s\n"
        "  letter starts off the ideal spacing:       %s\n"
        "  paddle press to the keyer's block:         %s\n"
        "  underflows %llu, stalls %llu, silent blocks %llu; decoder CER %.4f (%s)\n",
        wpm, found.size(), ideal.size(),
        velkor::testing::pattern_of(reader.reports) == want_pat ? "as keyed" : "DIFFER", la.c_str(),
        reported.text("samples", 0).c_str(), inside_start.text("ms", 3).c_str(),
        inside_end.text("ms", 3).c_str(), letter_start.text("ms").c_str(), follow.text("ms").c_str(),
        (unsigned long long)st.underflows, (unsigned long long)st.stalls,
        (unsigned long long)st.silent_blocks, cer(decoded, text),
        decoded == text ? "text exact" : decoded.c_str());
    std::fflush(stdout);
}

void run_thread(double wpm, const std::string& text) {
    const Plan p = plan(text, wpm);
    velkor::KeyerThread keyer;
    keyer.configure(true, KeyerMode::IambicB, wpm);
    Reader reader([&](KeyerReport* out, std::size_t max) { return keyer.reports(out, max); });
    const auto t0 = steady_clock::now() + milliseconds(100);
    replay(p, t0, [&](const Move& m, double now) { keyer.paddle(m.paddle, m.down, now); });
    reader.stop();
    Stat late;
    for (std::size_t i = 0; i < reader.reports.size(); ++i) {
        if (reader.reports[i].kind == KeyerReport::Kind::Idle) continue;
        late.add((reader.received[i] - reader.reports[i].t) * 1000.0);
    }
    const auto la = [] {
        std::ifstream f("/proc/loadavg");
        std::string s;
        std::getline(f, s);
        return s;
    }();
    const std::string decoded = decode(reader.reports, wpm);
    std::printf(
        "no stream %2.0f WPM: elements %s; load %s\n"
        "  edge reported after its ideal time:        %s\n"
        "  decoder CER %.4f (%s)\n",
        wpm, velkor::testing::pattern_of(reader.reports) == expected_pattern(text) ? "as keyed" : "DIFFER",
        la.c_str(), late.text("ms").c_str(), cer(decoded, text),
        decoded == text ? "text exact" : decoded.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<double> speeds = {15, 25, 40};
    if (argc > 1) {
        speeds.clear();
        std::stringstream ss(argv[1]);
        std::string s;
        while (std::getline(ss, s, ',')) speeds.push_back(std::atof(s.c_str()));
    }
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 2;
    // 0 repeats: one short word, to see that the bench runs.
    std::string text = repeats > 0 ? "" : "PARIS";
    for (int i = 0; i < repeats; ++i) text += (i ? " " : "") + std::string(TEXT);

    // The ideal decodes as keyed: the plan itself is right.
    for (double wpm : speeds) {
        const Plan p = plan(text, wpm);
        std::vector<KeyerReport> rs;
        for (std::size_t i = 0; i < p.edges.size(); ++i) {
            const KeyerReport r = KeyerReport::edge(p.edges[i], p.edges[i].at * 1e-6);
            rs.push_back(r);
            const bool run_ends =
                !p.edges[i].down && (i + 1 == p.edges.size() || p.run_of_edge[i + 1] != p.run_of_edge[i]);
            if (run_ends) {
                rs.push_back(KeyerReport::idle(r.tick, r.t + 1.2 / wpm));
            }
        }
        const std::string d = decode(rs, wpm);
        if (std::getenv("BENCH_PADDLES_VERBOSE")) std::printf("ideal decoded '%s'\n", d.c_str());
        std::printf("ideal %2.0f WPM: %zu elements, decoder CER %.4f\n", wpm, p.edges.size() / 2,
                    cer(d, text));
    }
    std::fflush(stdout);
    if (!velkor::testing::PulseNullSink::available())
        std::printf("pulseaudio, pulseaudio-utils or libasound2-plugins missing: no stream figures\n");
    for (double wpm : speeds) {
        if (velkor::testing::PulseNullSink::available()) run_stream(wpm, text);
        run_thread(wpm, text);
    }
    return 0;
}
