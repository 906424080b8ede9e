// Saves a picture of the terminal on a small simulated net: app_stations_shot OUTPUT.png. Radio A
// "Alice" is the operator's; Bob and Carol are on the net, two outside stations are heard through
// repeaters, and repeaters R1 and R2 send Alice's call on, so that her sent line carries its
// repeater count and the Stations frame lists who was heard. The window runs in a temporary app
// folder, on the platform the environment names (under xvfb-run: a real X server) or offscreen.
// It takes about two minutes: the stations are heard at their own moments.
#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "app/engine/radio_connection.h"
#include "app/panels/link_panel.h"
#include "app/panels/net_panel.h"
#include "app/panels/net_view.h"
#include "app/panels/send_row.h"
#include "app/panels/stations_panel.h"
#include "app/window/main_window.h"
#include "bench/app/bench_window.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: app_stations_shot OUTPUT.png\n");
        return 2;
    }
    velkor::bench::default_to_offscreen();
    velkor::bench::BenchFolder folder("velkor_stations_shot");
    velkor::radiosim::SimConfig cfg = velkor::bench::try_sim_config();
    auto carol = velkor::radiosim::parse_radio_def("C:Carol,tcp=0");
    carol.channels = cfg.radios[1].channels;
    cfg.radios.push_back(carol);
    cfg.repeaters = {velkor::radiosim::parse_repeater_def("R1,hash=a7"),
                     velkor::radiosim::parse_repeater_def("R2,hash=b2")};
    cfg.links = {
        velkor::radiosim::parse_link_def("B:A:9.5:-71"), velkor::radiosim::parse_link_def("C:A:2.25:-98"),
        velkor::radiosim::parse_link_def("R1:A:6.0:-88"), velkor::radiosim::parse_link_def("R2:A:-3.5:-112")};
    velkor::radiosim::RadioSim sim(cfg);
    sim.start();
    folder.write_config("{\"callsign\": \"ALICE\", \"link\": \"MeshCore WiFi\", \"link_addr\": \"127.0.0.1:" +
                        std::to_string(sim.tcp_port("A")) +
                        "\", \"channel\": \"CWNet\", \"rx_mode\": \"Text\", \"reconnect\": true}");

    QApplication qapp(argc, argv);
    velkor::bench::terminal_look();
    auto shown = std::make_unique<velkor::bench::ShownTerminal>();
    velkor::App* app = shown->app.get();
    QWidget* root = shown->root.get();
    root->resize(1100, 720);

    // The net over about two minutes of real time, so that the Stations frame shows its ages.
    int rc = 1;
    int step = 0;
    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    const auto after = [&](int secs) { return Clock::now() >= t0 + std::chrono::seconds(secs); };
    const auto give_up = t0 + std::chrono::seconds(200);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (Clock::now() > give_up) {
            poll.stop();
            std::printf("gave up at step %d: %s\n", step, app->link_panel().status_text().c_str());
            app->close();
            return;
        }
        switch (step) {
            case 0:
                if (!app->radio().link()) return;
                sim.must("inject path=c3 CWNet W1AW CQ CQ DE W1AW K");
                ++step;
                return;
            case 1:
                if (!after(60)) return;
                sim.must("send B 1 W1AW DE BOB GE OM");
                sim.must("inject path=c3d4 CWNet N3QRP QRZ? DE N3QRP");
                ++step;
                return;
            case 2:
                if (!after(100)) return;
                sim.must("send C 1 QRL? DE CAROL");
                app->send_row().box()->setText(QStringLiteral("CQ NET DE ALICE K"));
                app->send();
                ++step;
                return;
            case 3: {
                const auto mark = app->net().view()->sent_mark(0);
                if (!mark || mark->text != "   (heard by 2 repeaters)" || !after(125)) return;
                sim.must("send B 1 ALICE DE BOB R R");
                ++step;
                return;
            }
            case 4:
                if (app->stations_panel().rows() < 4 || app->stations_panel().row(0)[2] != "2") return;
                app->send_row().box()->setText(QStringLiteral("BOB DE ALICE "));
                poll.stop();
                QTimer::singleShot(1200, [&] {
                    const bool ok = root->grab().save(QString::fromLocal8Bit(argv[1]), "PNG");
                    std::printf("%s %dx%d\n", ok ? "saved" : "failed", root->width(), root->height());
                    if (ok) rc = 0;
                    app->close();
                });
                return;
        }
    });
    poll.start(50);
    qapp.exec();
    shown.reset();
    sim.stop();
    return rc;
}
