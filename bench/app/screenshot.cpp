// Shows the terminal with a little traffic on the Net and saves a picture of its window:
// app_screenshot OUTPUT.png. Messages arrive through the UI event queue as a radio delivers them,
// and one is typed and sent in loopback. Runs in a temporary app folder.
#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "app/app_dir.h"
#include "app/constants.h"
#include "app/trellan.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: app_screenshot OUTPUT.png\n");
        return 2;
    }
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("velkor_shot_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    velkor::settle_app_dirs({dir, std::nullopt});

    QApplication qapp(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    auto root = std::make_unique<QWidget>();
    velkor::AnsweringMessageBoxes boxes(true, false);
    velkor::AppDeps deps;
    deps.boxes = &boxes;
    auto app = std::make_unique<velkor::App>(root.get(), std::move(deps));
    root->show();
    app->v_call->setText(QStringLiteral("K1ABC"));

    app->ui_q.post("rx", std::make_pair(std::string("W2XYZ"), std::string("CQ CQ DE W2XYZ K")));
    app->ui_q.post("rx", std::make_pair(std::string("N3QRP"), std::string("GM ALL 599 IN PA")));
    QTimer::singleShot(100, [&]() {
        app->v_rx->setCurrentIndex(0);  // the next one arrives hidden
        app->ui_q.post("rx", std::make_pair(std::string("G4ABC"), std::string("QSL TNX FER CALL 73")));
    });
    QTimer::singleShot(200, [&]() {
        app->ent->setText(QStringLiteral("w2xyz de k1abc  ur 579  name bob"));
        app->send();
    });
    QTimer::singleShot(900, [&]() {
        app->ent->setText(QStringLiteral("cq test"));
        const bool ok = root->grab().save(QString::fromLocal8Bit(argv[1]), "PNG");
        std::printf("%s\n", ok ? "saved" : "failed");
        app->player->stop();
        app->close();
        qapp.quit();
    });
    const int rc = qapp.exec();
    app.reset();
    root.reset();
    fs::remove_all(dir);
    return rc;
}
