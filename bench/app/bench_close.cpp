// Close-to-exit time of the terminal: from the window's close request to the end of what the
// program does before it returns (the close sequence, the window object and its top-level
// widget destroyed), with the real window (offscreen unless QT_QPA_PLATFORM names another
// platform), the real player and the real CW net link over TCP to a simulated radio in this
// process (a fresh one for every run), in three situations:
//   connected  the link is up and idle;
//   muted      a connect is under way to a radio that reads but never answers;
//   renaming   SET RADIO NAME was answered yes and the radio is writing its flash (ten minutes).
//
// Usage: bench_close [runs]   (20 by default)
#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/engine/radio_connection.h"
#include "app/panels/link_panel.h"
#include "app/window/main_window.h"
#include "app/window/message_box.h"
#include "bench/app/bench_window.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Situation {
    const char* name;
    // Prepares the simulated radio before the window is built.
    std::function<void(velkor::radiosim::RadioSim&)> before;
    // True once the window is where the close request should find it; may act on the window.
    std::function<bool(velkor::App&, velkor::radiosim::RadioSim&)> ready;
};

bool status_starts(velkor::App& app, const char* prefix) {
    return app.link_panel().status_text().rfind(prefix, 0) == 0;
}

// One run: build the window, wait until the situation holds, then ask it to close and time
// until it is gone. Negative when the situation never came.
double one_run(velkor::bench::BenchFolder& folder, const Situation& sit) {
    velkor::radiosim::RadioSim sim(velkor::bench::try_sim_config());
    sim.start();
    sit.before(sim);
    folder.write_config(
        "{\"link\": \"MeshCore WiFi\", \"link_addr\": \"127.0.0.1:" + std::to_string(sim.tcp_port("A")) +
        "\", \"channel\": \"CWNet\", \"callsign\": \"W1AW\"}");

    double ms = -1;
    {
        auto root = std::make_unique<QWidget>();
        velkor::AnsweringMessageBoxes boxes{true, false};
        QEventLoop loop;
        velkor::AppDeps deps;
        deps.boxes = &boxes;
        deps.on_closed = [&loop] { loop.quit(); };
        auto app = std::make_unique<velkor::App>(root.get(), std::move(deps));
        root->show();

        const auto built = Clock::now();
        Clock::time_point asked{};
        bool gave_up = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (asked != Clock::time_point{}) return;
            if (Clock::now() - built > 30s) {
                gave_up = true;
            } else if (!sit.ready(*app, sim)) {
                return;
            }
            asked = Clock::now();
            root->close();  // the title bar's close button
        });
        poll.start(5);
        loop.exec();
        poll.stop();
        app.reset();
        root.reset();
        if (!gave_up) ms = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
    }
    sim.stop();
    return ms;
}

double load_average() {
    double l = -1;
    std::ifstream("/proc/loadavg") >> l;
    return l;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    velkor::bench::BenchFolder folder("velkor_bench_close");
    velkor::bench::default_to_offscreen();
    QApplication qapp(argc, argv);
    velkor::bench::terminal_look();

    const Situation situations[] = {
        {"connected", [](velkor::radiosim::RadioSim&) {},
         [](velkor::App& app, velkor::radiosim::RadioSim&) { return status_starts(app, "CONNECTED"); }},
        {"muted", [](velkor::radiosim::RadioSim& sim) { sim.mute("A", true); },
         [](velkor::App& app, velkor::radiosim::RadioSim&) {
             // The connect starts 500 ms after the window; it is well under way a second later.
             static Clock::time_point connecting{};
             if (!status_starts(app, "Connecting")) {
                 connecting = {};
                 return false;
             }
             if (connecting == Clock::time_point{}) connecting = Clock::now();
             if (Clock::now() - connecting < 1s) return false;
             connecting = {};
             return true;
         }},
        {"renaming", [](velkor::radiosim::RadioSim&) {},
         [](velkor::App& app, velkor::radiosim::RadioSim& sim) {
             static Clock::time_point renaming{};
             if (renaming == Clock::time_point{}) {
                 if (!status_starts(app, "CONNECTED")) return false;
                 // The radio writes its flash for ten minutes from the rename on.
                 sim.slow_flash("A", 600000);
                 app.link_panel().call_field()->setText(QStringLiteral("N0CALL"));
                 app.set_radio_name();
                 renaming = Clock::now();
                 return false;
             }
             if (Clock::now() - renaming < 1s) return false;
             renaming = {};
             return true;
         }},
    };

    std::printf("platform: %s; %d runs per situation\n", qPrintable(QApplication::platformName()), runs);
    for (const auto& sit : situations) {
        std::vector<double> ms;
        const double load0 = load_average();
        for (int i = 0; i < runs; ++i) {
            const double t = one_run(folder, sit);
            if (t < 0) {
                std::fprintf(stderr, "%s: run %d never reached its situation\n", sit.name, i + 1);
                continue;
            }
            ms.push_back(t);
        }
        if (ms.empty()) continue;
        std::sort(ms.begin(), ms.end());
        const double median =
            ms.size() % 2 ? ms[ms.size() / 2] : (ms[ms.size() / 2 - 1] + ms[ms.size() / 2]) / 2;
        std::printf(
            "close_to_exit_%-10s median %8.1f ms   worst %8.1f ms   (%zu runs, load average %.2f -> %.2f)\n",
            sit.name, median, ms.back(), ms.size(), load0, load_average());
    }
    return 0;
}
