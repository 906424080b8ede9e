// A window shaped like the terminal's key row, timing bar and send row, with a keying panel over
// it and the decoder's reports wired to the panel: what the keying tests and the keying benchmark
// drive. Window thread only; a QApplication must exist first.
#pragma once

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>
#include <string>

#include "app/keying/keying_controller.h"

namespace velkor::testing {

class KeyingRig {
public:
    // Makes the window (not yet shown) and the decoder; the panel's parts come back with the
    // widgets filled in, for the caller to add its callbacks to before start().
    KeyingController::Parts make_window() {
        panel.reset();
        win = std::make_unique<QWidget>();
        auto* main = new QVBoxLayout(win.get());
        auto* row = new QHBoxLayout;
        lamp = new QLabel;
        pattern = new QLabel;
        speed = new QLabel;
        vail = new QLabel(QStringLiteral("Vail: key anywhere while this window is active"));
        keypad = new QLabel(QStringLiteral("SPACEBAR KEY PAD - click here, then key"));
        side = new QLabel(QStringLiteral("Sidetone: fast (PortAudio)"));
        for (QWidget* w :
             {static_cast<QWidget*>(lamp), static_cast<QWidget*>(pattern), static_cast<QWidget*>(speed),
              static_cast<QWidget*>(vail), static_cast<QWidget*>(keypad), static_cast<QWidget*>(side)})
            row->addWidget(w);
        main->addLayout(row);
        bar = new QWidget;
        bar->setFixedHeight(96);
        main->addWidget(bar);
        send_box = new QLineEdit;
        main->addWidget(send_box);

        decoder = std::make_unique<Decoder>(15.0, 2.5, 6.0);
        KeyingController::Parts p;
        p.lbl_vail = vail;
        p.keypad = keypad;
        p.lbl_side = side;
        p.bar = bar;
        p.send_box = send_box;
        p.pattern_label = pattern;
        p.speed_label = speed;
        return p;
    }

    // The panel over the window, fed by the decoder, its keys bound; then the window is shown
    // and asked to become the active one (the caller waits for that as it needs).
    void start(KeyingController::Parts p) {
        panel = std::make_unique<KeyingController>(*decoder, std::move(p));
        panel->bind_keys();
        panel->apply_key_mode();
        panel->apply_bar();
        win->resize(900, 300);
        win->show();
        win->activateWindow();
    }

    // The panel goes before the window whose widgets it holds.
    void stop() {
        panel.reset();
        win.reset();
    }

    std::unique_ptr<QWidget> win;
    QLabel *lamp = nullptr, *pattern = nullptr, *speed = nullptr, *vail = nullptr, *keypad = nullptr,
           *side = nullptr;
    QWidget* bar = nullptr;
    QLineEdit* send_box = nullptr;
    std::unique_ptr<Decoder> decoder;
    std::unique_ptr<KeyingController> panel;
};

}  // namespace velkor::testing
