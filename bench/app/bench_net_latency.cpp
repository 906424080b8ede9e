// Latency of the radio path as the operator meets it: the real window (offscreen unless
// QT_QPA_PLATFORM names another platform), the real player with whatever output it opens, the
// real CW net link over TCP to the simulated companion radios running in this process.
//
//   1. Radio B sends a message on the channel ("[air] B sends" in the simulator, stamped on its
//      thread) -> (a) the message's line is in the Net log (the Net view's textChanged, which
//      follows the line's single edit block) and (b) its audio starts (the player's on_start:
//      on the stream when the samples are in the mixer, on the file back-ends when the written
//      file is handed to be played). The next message is sent only once the previous one has
//      finished playing, so no message waits behind another's audio.
//   2. SEND (App::send on the window thread, stamped just before it) -> radio A receives the
//      first SEND_CHANNEL_TXT_MSG frame of that message from the terminal (stamped on the
//      simulator's thread). Every tenth message is long enough to go out in pieces. The next
//      send waits until every piece has reached the radio and the link's pause has passed.
//
// The window thread only stamps times and stores them under a short lock; the sequence runs on
// a thread of its own and asks the window for things through queued calls.
//
// Usage: bench_net_latency [messages] [sends] [paced sink 1|0]   (100, 100, 1 by default)
#include <QApplication>
#include <QLineEdit>
#include <QTextEdit>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/engine/radio_connection.h"
#include "app/engine/split.h"
#include "app/panels/link_panel.h"
#include "app/panels/net_panel.h"
#include "app/panels/net_view.h"
#include "app/panels/send_row.h"
#include "app/window/main_window.h"
#include "app/window/message_box.h"
#include "app/window/player_adapter.h"
#include "bench/app/bench_window.h"
#include "pulse_sink.h"
#include "radio/air_budget.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using velkor::bench::ask_window;

// Moments of one message, each stamped where it happens.
struct Marks {
    std::optional<Clock::time_point> air;     // radio B put it on the air
    std::optional<Clock::time_point> handed;  // radio A wrote it to the terminal (RX log push)
    std::optional<Clock::time_point> net;     // its line is in the Net log
    std::optional<Clock::time_point> start;   // the player started its sound
    std::optional<Clock::time_point> done;    // the player finished it
};

// Everything the threads stamp, under one short lock.
class Probe {
public:
    // Received messages, by text (every text is sent once).
    void expect_rx(const std::string& text) {
        std::lock_guard lock(mu_);
        rx_text_ = text;
        rx_[text];
    }
    void mark(const std::string& text, std::optional<Clock::time_point> Marks::*field) {
        const auto now = Clock::now();
        {
            std::lock_guard lock(mu_);
            auto it = rx_.find(text);
            if (it == rx_.end() || it->second.*field) return;
            it->second.*field = now;
        }
        cv_.notify_all();
    }
    // The simulator's log, on its thread.
    void sim_line(const std::string& line) {
        const auto now = Clock::now();
        {
            std::lock_guard lock(mu_);
            if (line.rfind("[air] B sends", 0) == 0) {
                auto it = rx_.find(rx_text_);
                if (it != rx_.end() && !it->second.air) it->second.air = now;
            } else if (line.rfind("[A] tx tcp: 88 ", 0) == 0) {
                auto it = rx_.find(rx_text_);
                if (it != rx_.end() && it->second.air && !it->second.handed) it->second.handed = now;
            } else if (line.rfind("[A] rx tcp SEND_CHANNEL_TXT_MSG", 0) == 0) {
                tx_frames_.push_back(now);
            }
        }
        cv_.notify_all();
    }
    void player_line(const std::string& line) {
        std::lock_guard lock(mu_);
        player_lines_.push_back(line);
    }

    // Waits (bounded) until the message is in the Net log, has started and has finished.
    bool wait_heard(const std::string& text, std::chrono::milliseconds limit) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, limit, [&] {
            const Marks& m = rx_[text];
            return m.net && m.start && m.done;
        });
    }
    // Waits (bounded) until radio A has received `count` channel messages in all.
    bool wait_tx(std::size_t count, std::chrono::milliseconds limit) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, limit, [&] { return tx_frames_.size() >= count; });
    }
    Marks rx(const std::string& text) {
        std::lock_guard lock(mu_);
        return rx_[text];
    }
    std::vector<Clock::time_point> tx_frames() {
        std::lock_guard lock(mu_);
        return tx_frames_;
    }
    std::vector<std::string> player_lines() {
        std::lock_guard lock(mu_);
        return player_lines_;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::string rx_text_;
    std::map<std::string, Marks> rx_;
    std::vector<Clock::time_point> tx_frames_;
    std::vector<std::string> player_lines_;
};

// The real player, with the end of each message stamped.
class StampedPlayer : public velkor::PlayerPort {
public:
    StampedPlayer(std::unique_ptr<velkor::PlayerPort> inner, Probe& probe)
        : inner_(std::move(inner)), probe_(probe) {}
    void play(velkor::PlayRequest r) override {
        Probe* probe = &probe_;
        r.on_done = [probe, text = r.text, on_done = std::move(r.on_done)] {
            probe->mark(text, &Marks::done);
            if (on_done) on_done();
        };
        inner_->play(std::move(r));
    }
    void stop(std::optional<velkor::AudioTag> tag) override { inner_->stop(tag); }
    void sidetone_prepare(double freq, double volume) override { inner_->sidetone_prepare(freq, volume); }
    void sidetone_on(double freq, double volume) override { inner_->sidetone_on(freq, volume); }
    void sidetone_off() override { inner_->sidetone_off(); }
    std::string sidetone_backend() const override { return inner_->sidetone_backend(); }
    void watch_sidetone_backend(std::function<void()> changed) override {
        inner_->watch_sidetone_backend(std::move(changed));
    }
    void set_debug(bool on) override { inner_->set_debug(on); }
    void set_audio_buffer(velkor::AudioBuffer buffer) override { inner_->set_audio_buffer(buffer); }
    std::optional<double> output_latency() const override { return inner_->output_latency(); }
    void close() override { inner_->close(); }

private:
    std::unique_ptr<velkor::PlayerPort> inner_;
    Probe& probe_;
};

// The machine's load average, as the figures depend on it.
std::string load_average() {
    std::ifstream f("/proc/loadavg");
    std::string one, five, fifteen;
    if (!(f >> one >> five >> fifteen)) return "unknown";
    return one + " " + five + " " + fifteen;
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

using velkor::bench::Figure;
using velkor::bench::figure;

void print(const char* what, const Figure& f, std::size_t wanted) {
    std::printf("%-60s median %7.2f ms  worst %7.2f ms  (%zu of %zu)\n", what, f.median, f.worst, f.n,
                wanted);
}

// A text no earlier message had: the link drops a repeat of one within its window.
std::string rx_text(int i) {
    const char* letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    return std::string("Q") + letters[(i / 26) % 26] + letters[i % 26];
}

std::string tx_text(int i) {
    std::string t = "DE ALICE " + std::to_string(i);
    if (i % 10 == 9)  // long enough for three pieces
        for (int w = 0; t.size() < 300; ++w) t += " WORD" + std::to_string(w);
    return t;
}

// How many channel messages the window makes of a text, as App::send cuts it.
std::size_t pieces_of(const std::string& text, const std::string& node_name) {
    std::size_t n = 0;
    for (const auto& p : velkor::split_chunks(velkor::normalise_send(text)))
        n += velkor::fit_on_air(p, node_name).size();
    return n;
}

struct Run {
    int messages = 100;
    int sends = 100;
    bool paced_sink = true;  // start a private sound server when the tools for it are there
    int failures = 0;
};

// The sequence, on its own thread.
void drive(velkor::App& app, velkor::radiosim::RadioSim& sim, Probe& probe, Run& run) {
    const bool up = [&] {
        const auto end = Clock::now() + 30s;
        while (Clock::now() < end) {
            if (ask_window([&] { return app.radio().link() != nullptr; })) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }();
    const std::string status = ask_window([&] { return app.link_panel().status_text(); });
    std::printf("link: %s\n", status.c_str());
    if (!up) {
        ++run.failures;
        return;
    }

    // 1. Radio B -> Net log and audio. Two warm-up messages first: the player opens (or gives up
    // on) its sound device before it plays anything.
    std::vector<double> to_net, to_start, handed_to_net, net_to_start;
    for (int i = -2; i < run.messages; ++i) {
        const std::string text = rx_text(i + 2);
        probe.expect_rx(text);
        sim.must("send B 1 " + text);
        const bool heard = probe.wait_heard(text, 30s);
        const Marks m = probe.rx(text);
        if (i < 0) continue;
        if (!heard || !m.air) {
            ++run.failures;
            std::fprintf(stderr, "message %s: not heard in full\n", text.c_str());
            continue;
        }
        if (m.net) to_net.push_back(ms(*m.net - *m.air));
        if (m.start) to_start.push_back(ms(*m.start - *m.air));
        if (m.net && m.handed) handed_to_net.push_back(ms(*m.net - *m.handed));
        if (m.net && m.start) net_to_start.push_back(ms(*m.start - *m.net));
        std::this_thread::sleep_for(100ms);
    }
    const std::string backend = ask_window([&] { return app.player().sidetone_backend(); });
    std::printf("player: sidetone back-end \"%s\"\n", backend.c_str());
    for (const auto& l : probe.player_lines()) std::printf("player: %s\n", l.c_str());
    print("radio B sends -> line in the Net log", figure(to_net), static_cast<std::size_t>(run.messages));
    print("radio B sends -> player starts the message", figure(to_start),
          static_cast<std::size_t>(run.messages));
    print("  of which radio A writes it to TCP -> line in the Net log", figure(handed_to_net),
          static_cast<std::size_t>(run.messages));
    print("  of which line in the Net log -> player starts", figure(net_to_start),
          static_cast<std::size_t>(run.messages));

    // 2. SEND -> the first piece at radio A.
    const std::string node = ask_window([&] { return app.callsign(); });
    std::vector<double> first_all, first_long;
    for (int i = 0; i < run.sends; ++i) {
        const std::string text = tx_text(i);
        const std::size_t pieces = pieces_of(text, node);
        const std::size_t before = probe.tx_frames().size();
        const auto pressed = ask_window([&] {
            app.send_row().box()->setText(QString::fromStdString(text));
            const auto t = Clock::now();
            app.send();
            return t;
        });
        const bool all = probe.wait_tx(before + pieces, 30s);
        const auto frames = probe.tx_frames();
        if (!all || frames.size() <= before) {
            ++run.failures;
            std::fprintf(stderr, "send %d: %zu of %zu pieces reached the radio\n", i, frames.size() - before,
                         pieces);
            continue;
        }
        const double d = ms(frames[before] - pressed);
        first_all.push_back(d);
        if (pieces > 1) first_long.push_back(d);
        // The link pauses 0.3 s after each message: the next SEND must not queue behind it.
        std::this_thread::sleep_for(400ms);
    }
    print("SEND -> first SEND_CHANNEL_TXT_MSG at radio A", figure(first_all),
          static_cast<std::size_t>(run.sends));
    print("  the same, 300-character messages (3 pieces) only", figure(first_long),
          static_cast<std::size_t>(run.sends / 10));
}

}  // namespace

int main(int argc, char** argv) {
    Run run;
    if (argc > 1) run.messages = std::max(1, std::atoi(argv[1]));
    if (argc > 2) run.sends = std::max(0, std::atoi(argv[2]));
    if (argc > 3) run.paced_sink = std::atoi(argv[3]) != 0;

    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);  // unless the environment names a platform
    // A sound card for the player's stream where the machine has none: a private sound server
    // with a null sink, paced like a card, as ALSA's default device.
    std::optional<velkor::testing::PulseNullSink> sink;
    if (run.paced_sink && velkor::testing::PulseNullSink::available()) {
        sink.emplace();
        if (!sink->started()) sink.reset();
    }
    std::printf("sound card: %s\n", sink ? "private PulseAudio null sink" : "the machine's own");
    velkor::bench::BenchFolder folder("velkor_net_latency");
    Probe probe;
    velkor::radiosim::SimConfig sim_config = velkor::bench::try_sim_config();
    sim_config.trace_tx = true;  // radio A's frames to the terminal are logged (and stamped) too
    velkor::radiosim::RadioSim sim(sim_config);
    sim.set_log_sink([&probe](const std::string& line) { probe.sim_line(line); });
    sim.start();
    folder.write_config(
        "{\"link\": \"MeshCore WiFi\", \"link_addr\": \"127.0.0.1:" + std::to_string(sim.tcp_port("A")) +
        "\", \"channel\": \"CWNet\", \"rx_mode\": \"Both\", \"wpm\": 40, \"fwpm\": 40}");

    QApplication qapp(argc, argv);
    velkor::bench::terminal_look();
    std::printf("platform: %s; simulated air time %d ms\n", qPrintable(QApplication::platformName()),
                sim_config.airtime_ms);

    // The player the window gets by default, with its start of playback stamped.
    velkor::PlayerOptions options = velkor::PlayerOptions::defaults();
    options.on_start = [&probe](const velkor::PlayRequest& r) {
        if (r.tag == velkor::AudioTag::rx) probe.mark(r.text, &Marks::start);
    };
    options.log = [&probe](const std::string& line) { probe.player_line(line); };

    velkor::AppDeps deps;
    deps.player = std::make_unique<StampedPlayer>(velkor::make_player(std::move(options)), probe);
    auto shown = std::make_unique<velkor::bench::ShownTerminal>(std::move(deps));
    velkor::App* app = shown->app.get();

    // The line is complete when the view reports the change: append_pieces is one edit block.
    std::size_t seen = 0;
    velkor::NetPanel& net = app->net();
    QObject::connect(net.view(), &QTextEdit::textChanged, net.view(), [&net, &seen, &probe] {
        const auto& msgs = net.messages();
        for (; seen < msgs.size(); ++seen) probe.mark(msgs[seen].text, &Marks::net);
    });

    std::thread driver([&] {
        std::printf("load average at start: %s\n", load_average().c_str());
        drive(*app, sim, probe, run);
        std::printf("load average at end: %s\n", load_average().c_str());
        velkor::bench::on_window([&] { app->close(); });
    });
    qapp.exec();
    driver.join();
    shown.reset();
    sim.stop();
    return run.failures == 0 ? 0 : 1;
}
