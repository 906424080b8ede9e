#include "app/keying/keying_controller.h"

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>
#include <utility>

#include "app/keying/keying_display.h"
#include "app/keying/send_text.h"

namespace velkor {

namespace {

StraightKey::Hooks key_hooks(const KeyingController::Parts& p, KeyingController* panel) {
    StraightKey::Hooks h;
    h.key_input = p.key_input;
    h.tone_hz = p.tone_hz;
    h.volume_pct = p.volume_pct;
    h.sidetone_on = p.sidetone_on;
    h.sidetone_off = p.sidetone_off;
    h.lamp = p.lamp;
    h.bar_on = p.bar_on;
    h.redraw_bar = [panel] { panel->draw_bar(); };
    return h;
}

}  // namespace

KeyingController::KeyingController(Decoder& decoder, Parts parts, QObject* parent)
    : QObject(parent),
      decoder_(decoder),
      parts_(std::move(parts)),
      key_(decoder_, key_hooks(parts_, this)),
      paddles_(key_, parts_.paddle_keyer,
               {parts_.key_input, parts_.keyer_wpm, parts_.paddle_swap,
                [this](double wpm) { decoder_.set_wpm(wpm); }}),
      router_(key_, &paddles_) {
    if (!parts_.now) parts_.now = monotonic_seconds;
    // What the decoder makes of the keying comes back here: its letters into the send box, its
    // elements to the timing bar of the key that fed it.
    decoder_.on_text = [this](const std::string& t) { on_decoded(t); };
    decoder_.on_erase = [this] { on_erase(); };
    decoder_.on_element = [this](const std::string& e, double d, double th) { key_.on_element(e, d, th); };
    decoder_.on_letter = [this](const std::string& pt, const std::string& t) { key_.on_letter(pt, t); };

    KeyPadControl::Hooks pad;
    pad.space = [this](bool press, bool auto_repeat) {
        router_.pad_space(press, parts_.now(), auto_repeat);
        settle_soon();
    };
    pad.mouse_down = [this] { return key_.mouse_down(parts_.now()); };
    pad.mouse_up = [this] { key_.mouse_up(parts_.now()); };
    pad.focus_changed = [this] { pad_focus(); };
    pad_ = std::make_unique<KeyPadControl>(parts_.keypad, std::move(pad));

    bar_view_ = std::make_unique<TimingBarView>(
        parts_.bar, [this](double w, double h) { return key_.bar_input(parts_.now(), w, h); });

    settle_ = new QTimer(this);
    settle_->setSingleShot(true);
    settle_->setTimerType(Qt::PreciseTimer);
    connect(settle_, &QTimer::timeout, this, [this] {
        router_.poll(parts_.now());
        settle_soon();
    });
}

KeyingController::~KeyingController() {
    decoder_.on_text = nullptr;
    decoder_.on_erase = nullptr;
    decoder_.on_element = nullptr;
    decoder_.on_letter = nullptr;
    if (filter_ && qApp) qApp->removeEventFilter(filter_.get());
    pad_->detach_hooks();
    bar_view_->detach_source();
}

void KeyingController::bind_keys() {
    if (filter_) return;
    filter_ = std::make_unique<KeyEventFilter>(router_, parts_.now, parts_.window_system, parts_.keypad,
                                               [this] { settle_soon(); });
    if (qApp) qApp->installEventFilter(filter_.get());
}

void KeyingController::settle_soon() {
    if (router_.release_pending() && !settle_->isActive())
        settle_->start(static_cast<int>(RepeatFilter::PAIR_WINDOW * 1000) + 1);
}

void KeyingController::apply_key_mode() {
    // Each element is switched once to where it belongs: hiding the shown pad even for a moment
    // would take the keyboard focus from it. What goes is hidden before what comes is shown: a
    // row holding both for a moment asks the window for the room of both, and the window would
    // keep that width.
    paddles_.apply();
    // The paddles key anywhere in the window, as the Vail straight key does.
    const bool vail = key_.vail_mode() || paddles_.paddle_mode();
    const std::pair<QWidget*, bool> shown[] = {
        {parts_.lbl_vail, vail}, {parts_.keypad, !vail}, {parts_.lbl_side, !vail}};
    for (bool showing : {false, true})
        for (const auto& [w, on] : shown)
            if (w && on == showing) w->setVisible(on);
    if (vail) return;
    if (key_.mouse_mode()) {
        pad_->set_text(QString::fromUtf8(KeyPadControl::MOUSE_TEXT));
        pad_->set_background(KeyPadControl::IDLE_BG);
    } else {
        pad_->set_text(QString::fromUtf8(KeyPadControl::SPACE_TEXT));
    }
}

void KeyingController::apply_bar() {
    QWidget* bar = parts_.bar;
    if (!bar) return;
    const bool on = parts_.bar_on && parts_.bar_on();
    bar_view_->set_drawing(on);
    bar->setVisible(on);  // a hidden canvas takes no room in its layout
    // 2 px of space below the bar while it is shown.
    if (QWidget* frame = bar->parentWidget(); frame && frame->layout()) {
        QMargins m = frame->layout()->contentsMargins();
        m.setBottom(on ? 2 : 0);
        frame->layout()->setContentsMargins(m);
    }
    if (on) draw_bar();
}

void KeyingController::draw_bar() {
    if (parts_.bar_on && parts_.bar_on()) bar_view_->draw_bar();
}

void KeyingController::tick() {
    const double now = parts_.now();
    router_.poll(now);
    paddles_.poll();
    // While the keyer forms an element or its space the silence is no gap: no letter ends.
    KeyingDisplay d = key_.tick(now, !paddles_.forming());
    if (paddles_.paddle_mode()) d.speed = keyer_speed_text(paddles_.wpm());
    // Most beats change nothing: the labels are written only when their text does.
    if (parts_.pattern_label && d.pattern != shown_pattern_) {
        parts_.pattern_label->setText(QString::fromStdString(d.pattern));
        shown_pattern_ = std::move(d.pattern);
    }
    if (d.speed && parts_.speed_label && *d.speed != shown_speed_) {
        parts_.speed_label->setText(QString::fromStdString(*d.speed));
        shown_speed_ = std::move(*d.speed);
    }
    if (d.redraw_bar) draw_bar();
}

void KeyingController::pad_focus() {
    // The space bar's release goes wherever the focus went: a key held on the pad ends here.
    if (!pad_->has_focus() && key_.space_mode() && key_.is_down()) router_.keyboard_lost(parts_.now());
    if (key_.space_mode())
        pad_->set_background(pad_->has_focus() ? KeyPadControl::FOCUS_BG : KeyPadControl::IDLE_BG);
}

void KeyingController::on_decoded(const std::string& text) {
    QLineEdit* box = parts_.send_box;
    if (!box) return;
    box->setText(QString::fromStdString(append_decoded(box->text().toStdString(), text)));
    box->end(false);
}

void KeyingController::on_erase() {
    QLineEdit* box = parts_.send_box;
    if (!box) return;
    box->setText(QString::fromStdString(erase_last_word(box->text().toStdString())));
    box->end(false);
}

}  // namespace velkor
