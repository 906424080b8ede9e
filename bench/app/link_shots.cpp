// Saves two pictures of the terminal on the simulated radio: app_link_shots CONNECTED.png
// LOST.png. The first once radio A is connected on "CWNet", Bob has called, an outside station
// has been heard and the operator has answered; the second after radio A hangs up ("fault A
// drop"). The mesh is the one scripts/try_radio_sim.sh starts, in this process; the window runs in
// a temporary app folder, on the platform the environment names (under xvfb-run: a real X
// server) or offscreen.
#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "app/engine/radio_connection.h"
#include "app/panels/link_panel.h"
#include "app/panels/net_panel.h"
#include "app/panels/send_row.h"
#include "app/window/main_window.h"
#include "bench/app/bench_window.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: app_link_shots CONNECTED.png LOST.png\n");
        return 2;
    }
    velkor::bench::default_to_offscreen();
    velkor::bench::BenchFolder folder("velkor_link_shots");
    auto sim = velkor::bench::start_try_sim();
    folder.write_config("{\"callsign\": \"ALICE\", \"link\": \"MeshCore WiFi\", \"link_addr\": \"127.0.0.1:" +
                        std::to_string(sim->tcp_port("A")) + "\", \"channel\": \"CWNet\"}");

    QApplication qapp(argc, argv);
    velkor::bench::terminal_look();
    auto shown = std::make_unique<velkor::bench::ShownTerminal>();
    velkor::App* app = shown->app.get();
    QWidget* root = shown->root.get();

    int rc = 1;
    int step = 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto shoot = [&](const char* path) {
        const bool ok = root->grab().save(QString::fromLocal8Bit(path), "PNG");
        std::printf("%s %s %dx%d: %s\n", ok ? "saved" : "failed", path, root->width(), root->height(),
                    app->link_panel().status_text().c_str());
        return ok;
    };
    auto net_has = [&](const std::string& text) {
        return app->net().view()->toPlainText().toStdString().find(text) != std::string::npos;
    };
    QTimer poll;
    // One step at a time, each once what the last one did shows in the window.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (std::chrono::steady_clock::now() > give_up) {
            poll.stop();
            std::printf("stuck at step %d: %s\n", step, app->link_panel().status_text().c_str());
            app->close();
            return;
        }
        switch (step) {
            case 0:
                if (!app->radio().link()) return;
                sim->must("send B 1 CQ CQ DE BOB K");
                ++step;
                return;
            case 1:
                if (!net_has("Bob: CQ CQ DE BOB K")) return;
                sim->must("inject CWNet W1AW QRZ?");
                ++step;
                return;
            case 2:
                if (!net_has("W1AW: QRZ?")) return;
                app->send_row().box()->setText(QStringLiteral("BOB DE ALICE GM UR 599 K"));
                app->send();
                ++step;
                return;
            case 3:
                if (app->tx_outstanding() > 0) return;
                poll.stop();
                if (!shoot(argv[1])) {
                    app->close();
                    return;
                }
                sim->must("fault A drop");
                step = 4;
                poll.start(50);
                return;
            case 4:
                if (app->radio().link()) return;
                poll.stop();
                // The alert's flash lit, as the operator first sees it.
                QTimer::singleShot(100, [&] {
                    if (shoot(argv[2])) rc = 0;
                    app->close();
                });
                return;
        }
    });
    poll.start(50);
    qapp.exec();
    shown.reset();
    sim->stop();
    return rc;
}
