// A busy net as the window meets it: 50 stations on the simulated mesh each send one message a
// second for a minute (one repeater passes every message on, so each comes twice), heard by the
// real CW net link over TCP and shown in the real window (offscreen unless QT_QPA_PLATFORM names
// another platform), with the Stations frame shown. Receive mode "Text", so that nothing waits
// for audio.
//
// Measured:
//   - the window's tick: every run of the 20 ms pump (it drains the events, appends the Net log
//     lines, moves the stations' rows, updates the "ago" times), median and worst;
//   - the Net log's append with the log as the minute left it: NetPanel::add_message, timed
//     one by one for another 3000 lines, median and worst;
// and checked: every message in the Net log exactly once, every station in the Stations frame
// with its count.
//
// Usage: bench_stations [stations] [seconds]   (50 and 60 by default)
#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/engine/radio_connection.h"
#include "app/panels/link_panel.h"
#include "app/panels/net_panel.h"
#include "app/panels/stations_panel.h"
#include "app/window/main_window.h"
#include "app/window/qt_scheduler.h"
#include "bench/app/bench_window.h"

namespace {

using Clock = std::chrono::steady_clock;

// The window's timers, with the time each run of the pump takes.
class TimedScheduler : public velkor::Scheduler {
public:
    velkor::TimerId after(int ms, std::function<void()> fn) override {
        if (ms != velkor::TICK_MS) return inner_.after(ms, std::move(fn));
        return inner_.after(ms, [this, fn = std::move(fn)] {
            const auto t0 = Clock::now();
            fn();
            if (recording)
                ticks.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        });
    }
    void cancel(velkor::TimerId id) override { inner_.cancel(id); }

    bool recording = false;
    std::vector<double> ticks;  // microseconds

private:
    velkor::QtScheduler inner_;
};

using velkor::bench::Figure;
using velkor::bench::figure;

std::string station(int i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "S%02dXYZ", i);
    return buf;
}

}  // namespace

int main(int argc, char** argv) {
    const int stations = argc > 1 ? std::atoi(argv[1]) : 50;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 60;
    velkor::bench::default_to_offscreen();
    velkor::bench::BenchFolder folder("velkor_bench_stations");

    velkor::radiosim::SimConfig cfg = velkor::bench::try_sim_config();
    cfg.repeaters = {velkor::radiosim::parse_repeater_def("R1,hash=a7")};
    cfg.radios[0].queue_size = 256;
    velkor::radiosim::RadioSim sim(cfg);
    sim.start();
    folder.write_config("{\"callsign\": \"ALICE\", \"link\": \"MeshCore WiFi\", \"link_addr\": \"127.0.0.1:" +
                        std::to_string(sim.tcp_port("A")) +
                        "\", \"channel\": \"CWNet\", \"rx_mode\": \"Text\", \"stations_panel\": true}");

    QApplication qapp(argc, argv);
    velkor::bench::terminal_look();
    auto timed = std::make_unique<TimedScheduler>();
    TimedScheduler* sched = timed.get();
    velkor::AppDeps deps;
    deps.scheduler = std::move(timed);
    auto shown = std::make_unique<velkor::bench::ShownTerminal>(std::move(deps));
    velkor::App* app = shown->app.get();

    int rc = 1;
    std::atomic<bool> sent_all{false};
    std::thread traffic;
    const auto give_up = Clock::now() + std::chrono::seconds(seconds + 60);
    QTimer poll;
    bool started = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!started && app->radio().link()) {
            started = true;
            sched->recording = true;
            // Each station once a second, spread over the second.
            traffic = std::thread([&] {
                const auto t0 = Clock::now();
                for (int s = 0; s < seconds; ++s) {
                    for (int i = 0; i < stations; ++i) {
                        std::this_thread::sleep_until(
                            t0 + std::chrono::milliseconds(s * 1000 + i * 1000 / stations));
                        sim.inject("CWNet", station(i), "MSG " + std::to_string(s) + " FROM " + station(i));
                    }
                }
                sent_all = true;
            });
        }
        if (!started && Clock::now() > give_up) {
            std::printf("not connected: %s\n", app->link_panel().status_text().c_str());
            poll.stop();
            app->close();
            return;
        }
        const std::size_t want = static_cast<std::size_t>(stations) * static_cast<std::size_t>(seconds);
        if (started && ((sent_all && app->net().messages().size() >= want) || Clock::now() > give_up)) {
            poll.stop();
            // Whatever is still on its way has a moment to come (a doubled copy would show here).
            QTimer::singleShot(2000, [&, want] {
                sched->recording = false;
                std::map<std::string, int> seen;
                for (const auto& m : app->net().messages()) ++seen[m.sender + ": " + m.text];
                std::size_t lost = 0, doubled = 0;
                for (int s = 0; s < seconds; ++s)
                    for (int i = 0; i < stations; ++i) {
                        const auto it =
                            seen.find(station(i) + ": MSG " + std::to_string(s) + " FROM " + station(i));
                        if (it == seen.end())
                            ++lost;
                        else if (it->second > 1)
                            doubled += static_cast<std::size_t>(it->second - 1);
                    }
                const auto& panel = app->stations_panel();
                int counted = 0;
                for (int r = 0; r < panel.rows(); ++r) counted += std::atoi(panel.row(r)[2].c_str());
                const Figure tick = figure(sched->ticks);

                // The Net log's append, with the log as the minute left it.
                std::vector<double> appends;
                for (std::size_t k = 0; k < want; ++k) {
                    const auto t0 = Clock::now();
                    app->net().add_message(station(static_cast<int>(k % 50)),
                                           "MSG AFTER " + std::to_string(k), false);
                    appends.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
                }
                const Figure append = figure(appends);

                std::printf("stations %d, %d s, messages expected %zu, shown %zu, lost %zu, doubled %zu\n",
                            stations, seconds, want, app->net().messages().size() - appends.size(), lost,
                            doubled);
                std::printf("stations frame: %d rows, %d messages counted\n", panel.rows(), counted);
                std::printf("window tick: median %.1f us, worst %.1f us over %zu ticks\n", tick.median,
                            tick.worst, tick.n);
                std::printf(
                    "Net log append: median %.1f us, worst %.1f us over %zu lines (log of %zu lines)\n",
                    append.median, append.worst, append.n, want);
                rc = (lost == 0 && doubled == 0 && counted == static_cast<int>(want)) ? 0 : 1;
                app->close();
            });
        }
    });
    poll.start(50);
    qapp.exec();
    if (traffic.joinable()) traffic.join();
    shown.reset();
    sim.stop();
    return rc;
}
