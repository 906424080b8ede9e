// Shows the terminal with a little traffic on the Net and saves a picture of its window:
// app_screenshot OUTPUT.png. Messages arrive through the UI event queue as a radio delivers them,
// and one is typed and sent in loopback. Runs in a temporary app folder.
#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <memory>
#include <string>

#include "app/panels/link_panel.h"
#include "app/panels/rx_settings_panel.h"
#include "app/panels/send_row.h"
#include "app/panels/widgets.h"
#include "app/window/main_window.h"
#include "app/window/message_box.h"
#include "app/window/ui_events.h"
#include "bench/app/bench_window.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: app_screenshot OUTPUT.png\n");
        return 2;
    }
    velkor::bench::default_to_offscreen();
    velkor::bench::BenchFolder folder("velkor_shot");

    QApplication qapp(argc, argv);
    velkor::bench::terminal_look();
    velkor::bench::ShownTerminal shown;
    velkor::App* app = shown.app.get();
    QWidget* root = shown.root.get();
    app->link_panel().call_field()->setText(QStringLiteral("K1ABC"));

    const auto& events = app->events();
    events->post(velkor::RxEvent{{.sender = "W2XYZ", .text = "CQ CQ DE W2XYZ K"}});
    events->post(velkor::RxEvent{{.sender = "N3QRP", .text = "GM ALL 599 IN PA"}});
    QTimer::singleShot(100, [&]() {
        velkor::ChoiceBox* mode = app->rx_settings().mode_box();
        mode->setCurrentIndex(0);  // the next one arrives hidden
        events->post(velkor::RxEvent{{.sender = "G4ABC", .text = "QSL TNX FER CALL 73"}});
    });
    QTimer::singleShot(200, [&]() {
        app->send_row().box()->setText(QStringLiteral("w2xyz de k1abc  ur 579  name bob"));
        app->send();
    });
    int rc = 0;
    QTimer::singleShot(900, [&]() {
        app->send_row().box()->setText(QStringLiteral("cq test"));
        const bool ok = root->grab().save(QString::fromLocal8Bit(argv[1]), "PNG");
        std::printf("%s\n", ok ? "saved" : "failed");
        rc = ok ? 0 : 1;
        app->close();
    });
    qapp.exec();
    return rc;
}
