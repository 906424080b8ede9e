// Draws the terminal window after a letter has been keyed and saves it as a PNG, for a look at
// the key row and the timing bar: keying_screenshot out.png [Spacebar] (run under a real or
// virtual display). With "Spacebar" the letter is keyed on the focused key pad.
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QTest>
#include <QWindow>
#include <cstdio>
#include <string>

#include "app/keying/key_codes.h"
#include "tests/app/app_fixture.h"

using namespace velkor;
using namespace velkor::test;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: keying_screenshot out.png [Spacebar]\n");
        return 2;
    }
    AppHarness h;
    App& app = h.build();
    h.root->show();
    h.root->activateWindow();
    if (!QTest::qWaitForWindowExposed(h.root.get())) {
        std::fprintf(stderr, "the window was never shown\n");
        return 1;
    }
    const bool space = argc > 2 && std::string(argv[2]) == "Spacebar";
    if (space) {
        app.tx_settings().key_box()->set_value("Spacebar");
        app.settings_changed();
        QCoreApplication::processEvents();
        QTest::mouseClick(app.key_row().pad(), Qt::LeftButton);
    }
    auto ctrl = [&](bool press) {
        const auto type = press ? QEvent::KeyPress : QEvent::KeyRelease;
        QKeyEvent ev = space ? QKeyEvent(type, Qt::Key_Space, Qt::NoModifier, native::XKB_SPACE,
                                         native::XK_space, 0, QStringLiteral(" "))
                             : QKeyEvent(type, Qt::Key_Control, Qt::NoModifier, native::XKB_CONTROL_L,
                                         native::XK_Control_L, 0);
        QCoreApplication::sendEvent(h.root->windowHandle(), &ev);
    };
    // "K": a clean dah, a dit, and a dah close to the threshold.
    for (int ms : {250, 90, 175}) {
        ctrl(true);
        h.run(ms);
        ctrl(false);
        h.run(80);
    }
    h.run(200);
    QCoreApplication::processEvents();
    const bool ok = app.window()->grab().save(QString::fromLocal8Bit(argv[1]), "PNG");
    std::printf("send box: '%s'\n", app.send_row().box()->text().toUtf8().constData());
    return ok ? 0 : 1;
}
