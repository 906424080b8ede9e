// Test doubles for the main window: a player whose playback the test finishes by hand, timers on
// a clock the test advances, and an App built in a temporary app folder on the offscreen platform.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_dir.h"
#include "app/key_row_panel.h"
#include "app/link_panel.h"
#include "app/main_window.h"
#include "app/message_box.h"
#include "app/net_link.h"
#include "app/player_port.h"
#include "app/rx_settings_panel.h"
#include "app/scheduler.h"
#include "app/send_row.h"
#include "app/tx_settings_panel.h"
#include "app/widgets.h"
#include "tests/app/fake_scheduler.h"

namespace velkor::test {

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
    struct Entry {
        std::string text;
        double wpm;
        std::optional<double> fwpm;
        double freq;
        double volume;
        std::function<void()> on_done;
        std::string tag;
    };

    void play(const std::string& text, double wpm, std::optional<double> fwpm, double freq, double volume,
              std::function<void()> on_done, const std::string& tag) override {
        Entry e{text, wpm, fwpm, freq, volume, std::move(on_done), tag};
        played.push_back(e);
        queue.push_back(std::move(e));
        if (!current) next();
    }
    void stop(const std::optional<std::string>& tag) override {
        stops.push_back(tag.value_or("*"));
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
    std::string sidetone_backend() const override { return "none"; }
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
    std::vector<std::string> stops;
    std::optional<std::pair<double, double>> prepared;
    int side_ons = 0;
    int side_offs = 0;
    bool closed = false;

private:
    void next() {
        if (queue.empty()) return;
        current = std::move(queue.front());
        queue.pop_front();
    }
};

class FakeLink : public NetLink {
public:
    std::string name;
    std::vector<std::pair<long long, std::string>> sent;  // (test clock ms, text)
    const long long* clock = nullptr;
    bool raw_debug = false;
    bool stopped = false;
    std::string node_name() const override { return name; }
    // What the radio makes of each piece: taken, unless a refusal is set.
    std::optional<std::string> refuse;
    void send(const std::string& text, SendDone done) override {
        sent.emplace_back(clock ? *clock : 0, text);
        if (done)
            done(refuse ? SendResult{false, 0, *refuse}
                        : SendResult{true, 0x1000u + static_cast<std::uint32_t>(sent.size()), ""});
    }
    void set_raw_debug(bool on) override { raw_debug = on; }
    void stop() override { stopped = true; }
};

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
        player = p.get();
        sched = s.get();
        root = std::make_unique<QWidget>();
        AppDeps deps;
        deps.player = std::move(p);
        deps.scheduler = std::move(s);
        deps.boxes = &boxes;
        deps.clock = [this]() { return static_cast<double>(sched->now_ms) / 1000.0; };
        deps.on_closed = [this]() { closed = true; };
        app = std::make_unique<App>(root.get(), std::move(deps));
        return *app;
    }
    // Lets the timers (and so the pump) run for ms milliseconds.
    void run(long long ms) { sched->advance(ms); }

    TempAppFolder folder;
    AnsweringMessageBoxes boxes{true, false};
    FakePlayer* player = nullptr;
    FakeScheduler* sched = nullptr;
    std::unique_ptr<QWidget> root;
    std::unique_ptr<App> app;
    bool closed = false;
};

}  // namespace velkor::test
