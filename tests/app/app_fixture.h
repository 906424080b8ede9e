// Test doubles for the main window: a player whose playback the test finishes by hand, timers on
// a clock the test advances, and an App built in a temporary app folder on the offscreen platform.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/engine/radio_connection.h"
#include "app/engine/radio_link.h"
#include "app/engine/scheduler.h"
#include "app/panels/key_row_panel.h"
#include "app/panels/link_panel.h"
#include "app/panels/rx_settings_panel.h"
#include "app/panels/send_row.h"
#include "app/panels/tx_settings_panel.h"
#include "app/panels/widgets.h"
#include "app/settings/choice_texts.h"
#include "app/system/app_dir.h"
#include "app/window/main_window.h"
#include "app/window/message_box.h"
#include "app/window/player_port.h"
#include "audio/paddle_keyer.h"
#include "morse/keyer.h"
#include "tests/app/fake_scheduler.h"

namespace velkor::test {

// Runs the event loop (real timers) until the condition holds or the limit passes.
template <class F>
bool run_until(F cond, int limit_ms) {
    QElapsedTimer t;
    t.start();
    while (!cond() && t.elapsed() < limit_ms) QTest::qWait(10);
    return cond();
}

inline void ensure_qapp() {
    static int argc = 1;
    static char name[] = "velkor_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
}

// Plays nothing: the current message finishes when the test calls finish(), and a stop behaves
// like the real player's (queued entries with the tag dropped, the current one cut off without
// its completion).
class FakePlayer : public PlayerPort {
public:
    using Entry = PlayRequest;

    void play(PlayRequest e) override {
        played.push_back(e);
        queue.push_back(std::move(e));
        if (!current) next();
    }
    void stop(std::optional<AudioTag> tag) override {
        stops.push_back(tag);
        std::deque<Entry> keep;
        for (auto& e : queue)
            if (tag && e.tag != *tag) keep.push_back(std::move(e));
        queue = std::move(keep);
        if (current && (!tag || current->tag == *tag)) {
            current.reset();
            next();
        }
    }
    void sidetone_prepare(double freq, double volume) override { prepared = {freq, volume}; }
    void sidetone_on(double, double) override { ++side_ons; }
    void sidetone_off() override { ++side_offs; }
    std::string sidetone_backend() const override { return backend; }
    void watch_sidetone_backend(std::function<void()> changed) override {
        backend_changed = std::move(changed);
    }
    // The sound output settles on another back-end, as the real player's worker reports it.
    void settle_backend(std::string text) {
        backend = std::move(text);
        if (backend_changed) backend_changed();
    }
    void set_audio_buffer(AudioBuffer b) override { buffers.push_back(b); }
    std::optional<double> output_latency() const override { return latency; }
    void close() override {
        stop(std::nullopt);
        closed = true;
    }

    // The current message has played to its end: its completion runs (as on the worker).
    void finish() {
        ASSERT_TRUE(current.has_value()) << "nothing is playing";
        Entry e = std::move(*current);
        current.reset();
        if (e.on_done) e.on_done();
        next();
    }

    std::vector<Entry> played;  // every play call, in order
    std::deque<Entry> queue;
    std::optional<Entry> current;
    std::vector<std::optional<AudioTag>> stops;  // the tag of each stop; none: every kind
    std::optional<std::pair<double, double>> prepared;
    int side_ons = 0;
    int side_offs = 0;
    bool closed = false;
    std::string backend = "fast (PortAudio)";
    std::function<void()> backend_changed;
    std::vector<AudioBuffer> buffers;  // every audio buffer choice handed on
    std::optional<double> latency;     // the output latency it reports

private:
    void next() {
        if (queue.empty()) return;
        current = std::move(queue.front());
        queue.pop_front();
    }
};

// A radio link that connects at once and records what is sent; the test reports a loss through
// the callbacks the connection gave it, as the real link would from its loop thread.
class FakeLink : public RadioLink {
public:
    std::string name;
    std::vector<std::pair<long long, std::string>> sent;  // (test clock ms since connected, text)
    const long long* clock = nullptr;
    long long origin = 0;
    bool raw_debug = false;
    std::atomic<bool> stopped{false};
    NetLinkCallbacks callbacks;
    std::string node_name() const override { return name; }
    // What the radio makes of each piece: taken, unless a refusal is set.
    std::optional<std::string> refuse;
    void send(const std::string& text, SendDone done) override {
        sent.emplace_back(clock ? *clock - origin : 0, text);
        if (done)
            done(refuse ? SendResult{false, 0, *refuse}
                        : SendResult{true, 0x1000u + static_cast<std::uint32_t>(sent.size()), ""});
    }
    void set_raw_debug(bool on) override { raw_debug = on; }
    void stop() override { stopped = true; }
    void start() override {}
    bool ping() override { return true; }
    std::pair<bool, std::string> set_name(const std::string& n) override { return {true, n}; }
    // The channel asked for, the one in use and why they differ (a fall-back when not empty).
    std::string asked_channel = "CWNet";
    std::string label = "CWNet";
    std::string problem;
    std::string channel_name() const override { return asked_channel; }
    std::string channel_label() const override { return label; }
    std::string channel_problem() const override { return problem; }
    void lose(const std::string& reason) {
        if (callbacks.on_lost) callbacks.on_lost(reason);
    }
};

// A paddle keyer on the test clock (microsecond ticks): the real keyer's state machine, run on to
// the clock's now whenever the window asks for reports. Its reports can be held back for a while,
// as the stream's come a block and a beat late. Records every paddle move it was given.
class FakePaddles : public PaddleKeyer {
public:
    struct Move {
        Paddle paddle;
        bool down;
        double t;
    };

    explicit FakePaddles(std::function<double()> clock) : clock_(std::move(clock)) {}

    void configure(bool on, KeyerMode mode, double wpm) override {
        on_ = on;
        keyer_.set_mode(mode);
        keyer_.set_dit(std::llround(1.2e6 / wpm));
        ++configures;
        if (!on) {
            keyer_.paddle(Paddle::Dit, false);
            keyer_.paddle(Paddle::Dah, false);
        }
    }
    void paddle(Paddle p, bool down, double t) override {
        moves.push_back({p, down, t});
        if (!on_) return;
        step(us(t));
        keyer_.paddle(p, down);
    }
    std::size_t reports(KeyerReport* out, std::size_t max) override {
        step(us(clock_()));
        std::size_t n = 0;
        while (n < max && !queue_.empty() && queue_.front().t + delay <= clock_() + 1e-9) {
            out[n++] = queue_.front();
            queue_.pop_front();
        }
        return n;
    }
    bool busy() const override {
        return !keyer_.idle() || keyer_.paddle_down(Paddle::Dit) || keyer_.paddle_down(Paddle::Dah);
    }

    std::vector<Move> moves;
    int configures = 0;
    double delay = 0;  // seconds a report is held back

private:
    static std::int64_t us(double t) { return std::llround(t * 1e6); }
    void step(std::int64_t until) {
        while (auto e = keyer_.next(until)) {
            queue_.push_back(KeyerReport::edge(*e, double(e->at) * 1e-6));
            run_ = true;
        }
        if (run_ && keyer_.idle()) {
            run_ = false;
            queue_.push_back(KeyerReport::idle(keyer_.now(), double(keyer_.now()) * 1e-6));
        }
    }

    std::function<double()> clock_;
    Keyer keyer_{KeyerMode::IambicB, 60000};
    bool on_ = false;
    bool run_ = false;
    std::deque<KeyerReport> queue_;
};

// "WORD0 WORD1 ..." of at least `length` characters: a message long enough to be cut into pieces.
inline std::string numbered_words(std::size_t length) {
    std::string words;
    for (int i = 0; words.size() < length; ++i)
        words += (i ? " " : "") + std::string("WORD") + std::to_string(i);
    return words;
}

// A temporary app folder with APPDATA inside it, settled for the test and removed afterwards.
class TempAppFolder {
public:
    TempAppFolder() {
        static int counter = 0;
        dir = std::filesystem::temp_directory_path() /
              ("velkor_app_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "app");
        std::filesystem::create_directories(dir / "appdata");
        const char* old = std::getenv("APPDATA");
        if (old) old_appdata = old;
        setenv("APPDATA", (dir / "appdata").c_str(), 1);
        settle_app_dirs({dir / "app", std::nullopt});
    }
    ~TempAppFolder() {
        if (old_appdata)
            setenv("APPDATA", old_appdata->c_str(), 1);
        else
            unsetenv("APPDATA");
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::filesystem::path config() const { return dir / "app" / "config.json"; }
    std::filesystem::path dir;
    std::optional<std::string> old_appdata;
};

// An App with fakes, built on demand so that a test can prepare the folder first.
class AppHarness {
public:
    AppHarness() { ensure_qapp(); }
    ~AppHarness() {
        app.reset();
        root.reset();
    }
    App& build() {
        auto p = std::make_unique<FakePlayer>();
        auto s = std::make_unique<FakeScheduler>();
        p->backend = player_backend;
        player = p.get();
        sched = s.get();
        root = std::make_unique<QWidget>();
        AppDeps deps;
        deps.player = std::move(p);
        deps.scheduler = std::move(s);
        deps.boxes = other_boxes ? other_boxes : &boxes;
        deps.clock = [this]() { return static_cast<double>(sched->now_ms) / 1000.0; };
        deps.on_closed = [this]() { closed = true; };
        deps.link_factory = link_factory;
        auto pads = std::make_unique<FakePaddles>(deps.clock);
        paddles = pads.get();
        deps.paddles = std::move(pads);
        // Key events carry X11's native codes, so that Left and Right Ctrl are told apart.
        deps.window_system = WindowSystem::X11;
        app = std::make_unique<App>(root.get(), std::move(deps));
        return *app;
    }
    // Built with these boxes instead of the answering ones.
    App& build_with_boxes(MessageBoxes* b) {
        other_boxes = b;
        return build();
    }
    // CONNECT's links are this FakeLink from now on (set before build()).
    std::shared_ptr<FakeLink> use_fake_link() {
        auto link = std::make_shared<FakeLink>();
        link_factory = [link](const LinkParams&, NetLinkCallbacks cb) {
            link->callbacks = std::move(cb);
            return link;
        };
        return link;
    }
    // Connects the built window to `link` (WiFi, a made-up address) as CONNECT does.
    void connect_fake(const std::shared_ptr<FakeLink>& link) {
        ChoiceBox* box = app->link_panel().link_box();
        const int i = box->findText(QString::fromUtf8(LINK_WIFI.data(), static_cast<int>(LINK_WIFI.size())));
        box->setCurrentIndex(i);
        emit box->activated(i);
        app->link_panel().address_field()->setText(QStringLiteral("192.0.2.1"));
        app->connect();
        // The connect worker reports through the queue: the pump hands its event over.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (app->radio().link() != link && std::chrono::steady_clock::now() < end) {
            run(20);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(app->radio().link(), link);
        link->clock = &sched->now_ms;
        link->origin = sched->now_ms;
    }
    std::shared_ptr<FakeLink> build_connected() {
        auto link = use_fake_link();
        build();
        connect_fake(link);
        return link;
    }
    // Lets the timers (and so the pump) run for ms milliseconds.
    void run(long long ms) { sched->advance(ms); }
    // Lets the timers run in 20 ms steps until `until` holds, for at most `limit` of real time
    // (what other threads post needs real time to come).
    bool run_until(const std::function<bool()>& until,
                   std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            run(20);
            if (until()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    TempAppFolder folder;
    AnsweringMessageBoxes boxes{true, false};
    MessageBoxes* other_boxes = nullptr;
    LinkFactory link_factory;  // CONNECT's links (none: the real one)
    // What the player's sound output settled on at start ("none": there is no sound device).
    std::string player_backend = "fast (PortAudio)";
    FakePlayer* player = nullptr;
    FakePaddles* paddles = nullptr;
    FakeScheduler* sched = nullptr;
    std::unique_ptr<QWidget> root;
    std::unique_ptr<App> app;
    bool closed = false;
};

}  // namespace velkor::test
