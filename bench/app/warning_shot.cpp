// Saves a picture of the terminal connected to the simulated radio with a channel problem:
// app_warning_shot OUTPUT.png. The Channel field names "NoSuchNet", which radio A does not have,
// so the link connects on another slot and the status line shows the orange warning. Radio B
// then calls on that slot. The mesh is the one scripts/try_radio_sim.sh starts, in this process;
// the window runs in a temporary app folder, on the platform the environment names (under
// xvfb-run: a real X server) or offscreen.
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "app/engine/radio_connection.h"
#include "app/panels/link_panel.h"
#include "app/window/main_window.h"
#include "app/window/message_box.h"
#include "bench/app/bench_window.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: app_warning_shot OUTPUT.png\n");
        return 2;
    }
    velkor::bench::default_to_offscreen();
    velkor::bench::BenchFolder folder("velkor_warning_shot");
    auto sim = velkor::bench::start_try_sim();
    folder.write_config("{\"callsign\": \"ALICE\", \"link\": \"MeshCore WiFi\", \"link_addr\": \"127.0.0.1:" +
                        std::to_string(sim->tcp_port("A")) + "\", \"channel\": \"NoSuchNet\"}");

    QApplication qapp(argc, argv);
    velkor::bench::terminal_look();
    auto shown = std::make_unique<velkor::bench::ShownTerminal>();
    velkor::App* app = shown->app.get();
    QWidget* root = shown->root.get();

    int rc = 1;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    QTimer poll;
    // The picture is taken a moment after Bob's call, once its line is in the Net log.
    auto shoot = [&] {
        const bool ok = root->grab().save(QString::fromLocal8Bit(argv[1]), "PNG");
        std::printf("%s %dx%d\n", ok ? "saved" : "failed", root->width(), root->height());
        if (ok) rc = 0;
        app->close();
    };
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (app->radio().link()) {
            poll.stop();
            const std::string status = app->link_panel().status_text();
            std::printf("status: %s (%s)\n", status.c_str(), qPrintable(app->link_panel().status_colour()));
            if (status.find("WARNING") == std::string::npos) {
                app->close();
                return;
            }
            sim->must("send B 0 CQ CQ DE BOB K");
            QTimer::singleShot(1500, shoot);
        } else if (std::chrono::steady_clock::now() > give_up) {
            poll.stop();
            std::printf("not connected: %s\n", app->link_panel().status_text().c_str());
            app->close();
        }
    });
    poll.start(50);
    qapp.exec();
    shown.reset();
    sim->stop();
    return rc;
}
