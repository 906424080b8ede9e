/*
 * Builds the key row and the timing bar's canvas, then hands them to a KeyingController, together
 * with the callbacks the owner bound. After that start, apply and tick mainly pass on to the
 * controller. The panel itself decides whether the sidetone label is seen, from no_sound_ and from
 * the pad being hidden or not. So the label is settled after apply_key_mode, which shows or hides
 * the pad.
 */
#include "app/panels/key_row_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <utility>

#include "app/keying/timing_bar.h"
#include "app/panels/colours.h"
#include "app/panels/fonts.h"
#include "app/panels/panel_layout.h"
#include "app/panels/widgets.h"

namespace velkor {

namespace {

// Grey text, with 10 px of space on each side where `spaced`.
void style_key_hint(QLabel* l, bool spaced) {
    l->setStyleSheet(
        QStringLiteral("QLabel { color: %1; %2}")
            .arg(QString::fromUtf8(HINT_GREY), spaced ? QStringLiteral("margin: 0px 10px; ") : QString()));
}

}  // namespace

KeyRowPanel::KeyRowPanel(Decoder& decoder, Bindings b, QWidget* parent) : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // The row: lamp, pattern, speed; the mode's elements are shown by apply_key_mode.
    auto* row = new QWidget;
    QHBoxLayout* l = row_layout(row, 6, 4, 6, 4);
    lamp_ = new Lamp;
    l->addWidget(lamp_);
    pattern_ = new QLabel;
    pattern_->setFont(mono_font(13, true));
    fit_chars(pattern_, 10);
    l->addSpacing(6);
    l->addWidget(pattern_);
    l->addSpacing(6);
    speed_ = new QLabel;
    fit_chars(speed_, 22);
    l->addWidget(speed_);
    vail_ = new QLabel(QStringLiteral("Vail: key anywhere while this window is active"));
    vail_->hide();
    pad_ = new QLabel(QStringLiteral("SPACEBAR KEY PAD - click here, then key"));
    pad_->hide();
    side_ = new QLabel;
    side_->setTextFormat(Qt::PlainText);  // names the sound device, as the system names it
    side_->hide();
    // Needs side_ and pad_ made already: it sets the label's text, then reads the pad's state. The
    // pad is hidden by now, so only a missing sound device can show the label here.
    show_sidetone_backend(b.sidetone_backend);
    style_key_hint(vail_, true);
    style_key_hint(side_, false);
    l->addWidget(vail_);
    l->addWidget(pad_);
    l->addWidget(side_);
    l->addStretch(1);
    outer->addWidget(row);

    // The timing bar's frame; the canvas is shown by apply_bar.
    auto* bar_frame = new QWidget;
    auto* bl = new QVBoxLayout(bar_frame);
    bl->setContentsMargins(6, 0, 6, 0);
    bl->setSpacing(0);
    bar_ = new Canvas;
    bar_->setFixedHeight(96);
    bar_->setAutoFillBackground(true);
    QPalette pal = bar_->palette();
    pal.setColor(QPalette::Window, QColor(QString::fromUtf8(BAR_BACKGROUND)));
    bar_->setPalette(pal);
    bar_->on_paint = [this](QPainter& p) {
        p.setPen(QColor(QString::fromUtf8(BAR_BORDER)));
        // A one pixel pen draws the right and bottom edges just past the rectangle, so it is made
        // one smaller: in a canvas 96 high the bottom line falls on row 95, the last one.
        p.drawRect(bar_->rect().adjusted(0, 0, -1, -1));
    };
    bar_->hide();
    bl->addWidget(bar_);
    outer->addWidget(bar_frame);

    KeyingController::Parts p;
    p.lbl_vail = vail_;
    p.keypad = pad_;
    p.lbl_side = side_;
    p.bar = bar_;
    p.send_box = b.send_box;
    p.pattern_label = pattern_;
    p.speed_label = speed_;
    p.lamp = [this](const char* colour) { lamp_->set_color(QColor(QString::fromUtf8(colour))); };
    p.key_input = std::move(b.key_input);
    p.bar_on = std::move(b.bar_on);
    p.tone_hz = std::move(b.tone_hz);
    p.volume_pct = std::move(b.volume_pct);
    p.sidetone_on = std::move(b.sidetone_on);
    p.sidetone_off = std::move(b.sidetone_off);
    // Without a clock from the owner the one in Parts stays, as does its window system below; an
    // empty function is not moved over it.
    if (b.now) p.now = std::move(b.now);
    p.paddle_keyer = b.paddle_keyer;
    p.keyer_wpm = std::move(b.keyer_wpm);
    p.paddle_swap = std::move(b.paddle_swap);
    if (b.window_system) p.window_system = *b.window_system;
    keying_ = std::make_unique<KeyingController>(decoder, std::move(p));
}

void KeyRowPanel::start() {
    keying_->bind_keys();
    keying_->apply_key_mode();
    show_side_label();
    keying_->apply_bar();
}

// Leaves out bind_keys, so it can run after each settings change without binding the keys again.
void KeyRowPanel::apply() {
    keying_->apply_bar();
    keying_->apply_key_mode();
    show_side_label();
}

void KeyRowPanel::show_sidetone_backend(const std::string& backend) {
    no_sound_ = backend == NO_SOUND;
    side_->setText(QStringLiteral("Sidetone: ") + qs(backend) +
                   (no_sound_ ? QStringLiteral(" (no sound device)") : QString()));
    show_side_label();
}

// Asks isHidden, not isVisible: a pad that was shown still counts as not visible until its window
// is, and the label would then be left out when start runs before that.
void KeyRowPanel::show_side_label() {
    // Follows the pad, which the key mode shows or hides.
    if (pad_) side_->setVisible(no_sound_ || !pad_->isHidden());
}

void KeyRowPanel::tick() {
    keying_->tick();
}

}  // namespace velkor
