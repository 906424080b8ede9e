/*
 * Builds the key row's hint, key pad and sidetone label, and wires them, the timing bar and the
 * decoder to the keyer. Key events enter through the pad's hooks or the application-wide filter,
 * pass the router and reach the keyer; decoded text comes back through the decoder's callbacks
 * into the send box. Releases held back in the router are passed on by tick() or by the settle
 * timer, whichever comes first. apply_key_mode() and apply_bar() bring the widgets into line with
 * the settings.
 */
#include "app/keying/keying_panel.h"

#include <QApplication>
#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include "app/keying/send_text.h"

namespace velkor {

namespace {

// A box that gives its one child 10 px of space on each side.
QWidget* spaced_box(QWidget* child, QWidget* parent) {
    // Adding the child to the layout makes the box its parent, which is why the constructor
    // creates the hint and the pad without one.
    auto* box = new QWidget(parent);
    auto* lay = new QHBoxLayout(box);
    lay->setContentsMargins(10, 0, 10, 0);
    lay->setSpacing(0);
    lay->addWidget(child);
    return box;
}

QLabel* grey_label(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, QColor(KeyingPanel::HINT_GREY));
    l->setPalette(pal);
    return l;
}

// Called while the constructor is still initialising members: it reads parts_, which therefore has
// to be initialised before keyer_, and it only stores the panel pointer for later redraws.
Keyer::Hooks keyer_hooks(const KeyingPanel::Parts& p, KeyingPanel* panel) {
    Keyer::Hooks h;
    h.key_mode = p.key_mode;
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

KeyingPanel::KeyingPanel(Decoder& decoder, Parts parts, QObject* parent)
    : QObject(parent),
      decoder_(decoder),
      parts_(std::move(parts)),
      keyer_(decoder_, keyer_hooks(parts_, this)),
      router_(keyer_) {
    // The callbacks below call parts_.now without testing it, so it must be set before they are
    // wired up.
    if (!parts_.now) parts_.now = keying_now;

    QWidget* row_owner = parts_.key_row ? parts_.key_row->parentWidget() : nullptr;
    lbl_vail_ = grey_label(QString::fromUtf8(VAIL_HINT), nullptr);
    vail_box_ = spaced_box(lbl_vail_, row_owner);
    keypad_ = new KeyPad(nullptr);
    pad_box_ = spaced_box(keypad_, row_owner);
    lbl_side_ = grey_label(QStringLiteral("Sidetone: ") + parts_.sidetone_backend, row_owner);
    // All three stay hidden until apply_key_mode() shows those that suit the mode.
    vail_box_->hide();
    pad_box_->hide();
    lbl_side_->hide();
    if (parts_.key_row) {
        int at = parts_.after ? parts_.key_row->indexOf(parts_.after) + 1 : parts_.key_row->count();
        // indexOf() gives -1 for a widget that is not in the row, so the position becomes 0 and
        // the widgets go to the end instead. With the reference widget at index 2 they take 3, 4
        // and 5.
        if (at <= 0) at = parts_.key_row->count();
        parts_.key_row->insertWidget(at, vail_box_);
        parts_.key_row->insertWidget(at + 1, pad_box_);
        parts_.key_row->insertWidget(at + 2, lbl_side_);
    }

    KeyPad::Hooks pad;
    pad.space = [this](bool press, bool auto_repeat) {
        router_.pad_space(press, parts_.now(), auto_repeat);
        settle_soon();
    };
    pad.mouse_down = [this] { return keyer_.mouse_down(parts_.now()); };
    pad.mouse_up = [this] { keyer_.mouse_up(parts_.now()); };
    pad.focus_changed = [this] { pad_focus(); };
    keypad_->set_hooks(std::move(pad));

    settle_ = new QTimer(this);
    settle_->setSingleShot(true);
    settle_->setTimerType(Qt::PreciseTimer);
    connect(settle_, &QTimer::timeout, this, [this] {
        router_.poll(parts_.now());
        // The timer is single-shot, so it is armed again while a release is still waiting, for
        // instance one that came in after the timer was started.
        if (router_.release_pending()) settle_soon();
    });

    bar_ = parts_.bar;
    if (bar_) {
        // The bar pulls its data when it draws, so a live element is measured up to that moment.
        bar_->set_source([this](double w, double h) {
            return keyer_.bar_input(parts_.now(), w, h);
        });
    }

    decoder_.on_text = [this](const std::string& text) { on_decoded(text); };
    decoder_.on_erase = [this] { on_erase(); };
    decoder_.on_element = [this](const std::string& e, double d, double thr) {
        keyer_.on_element(e, d, thr);
    };
    decoder_.on_letter = [this](const std::string& pattern, const std::string& text) {
        keyer_.on_letter(pattern, text);
    };
}

// The pad's hooks, the bar's source and the decoder's callbacks all capture this object, so each
// is emptied here; a later event would otherwise call into a destroyed panel.
KeyingPanel::~KeyingPanel() {
    // The widgets belong to the window and may outlive this object.
    if (keypad_) keypad_->set_hooks({});
    if (bar_) bar_->set_source({});
    decoder_.on_text = nullptr;
    decoder_.on_erase = nullptr;
    decoder_.on_element = nullptr;
    decoder_.on_letter = nullptr;
}

void KeyingPanel::bind_keys() {
    // Further calls keep the filter that is already installed.
    if (filter_) return;
    filter_ = std::make_unique<KeyEventFilter>(router_, parts_.now, parts_.window_system, keypad_,
                                               [this] { settle_soon(); });
    if (qApp) qApp->installEventFilter(filter_.get());
}

void KeyingPanel::settle_soon() {
    // A running timer is left alone, so a stream of new events cannot keep pushing it back. The
    // cast drops fractions of a millisecond and the added 1 makes up for it: a window of 0.0125 s,
    // say, would give 13 ms.
    if (router_.release_pending() && !settle_->isActive())
        settle_->start(static_cast<int>(RepeatFilter::PAIR_WINDOW * 1000) + 1);
}

void KeyingPanel::apply_key_mode() {
    vail_box_->hide();
    pad_box_->hide();
    lbl_side_->hide();
    if (keyer_.vail_mode()) {
        vail_box_->show();
        return;
    }
    if (keyer_.mouse_mode()) {
        keypad_->setText(QString::fromUtf8(KeyPad::MOUSE_TEXT));
        keypad_->set_background(KeyPad::IDLE_BG);
    } else {
        // The colour is left alone here, since pad_focus() sets it in Spacebar mode.
        keypad_->setText(QString::fromUtf8(KeyPad::SPACE_TEXT));
    }
    pad_box_->show();
    lbl_side_->show();
}

void KeyingPanel::apply_bar() {
    TimingBarWidget* bar = bar_;
    if (!bar) return;
    const bool on = parts_.bar_on && parts_.bar_on();
    if (on) {
        // The bar is added on first use only; later calls find it in the layout and just show it.
        if (parts_.bar_layout && parts_.bar_layout->indexOf(bar) < 0) parts_.bar_layout->addWidget(bar);
        if (parts_.bar_layout) parts_.bar_layout->setContentsMargins(0, 0, 0, 2);
        bar->set_drawing(true);
        bar->show();
        // Drawn at once, because tick() asks for a redraw only while the key is down.
        draw_bar();
    } else {
        bar->set_drawing(false);
        bar->hide();
        if (parts_.bar_layout) parts_.bar_layout->setContentsMargins(0, 0, 0, 0);
    }
}

void KeyingPanel::draw_bar() {
    // The setting is checked here too, so callers may ask for a redraw at any time.
    if (bar_ && parts_.bar_on && parts_.bar_on()) bar_->draw_bar();
}

void KeyingPanel::tick() {
    const double now = parts_.now();
    // Due releases are passed on before the keyer's tick, so the decoder does not take a key that
    // has gone up for one still held. Both use the same time.
    router_.poll(now);
    const KeyingDisplay d = keyer_.tick(now);
    if (parts_.pattern_label) parts_.pattern_label->setText(QString::fromStdString(d.pattern));
    // No speed is given until the decoder has seen a key go up; until then the label keeps its
    // text.
    if (d.speed && parts_.speed_label) parts_.speed_label->setText(QString::fromStdString(*d.speed));
    if (d.redraw_bar) draw_bar();
}

void KeyingPanel::pad_focus() {
    // In the other modes a focus change leaves the colour as it is.
    if (keyer_.space_mode())
        keypad_->set_background(keypad_->hasFocus() ? KeyPad::FOCUS_BG : KeyPad::IDLE_BG);
}

void KeyingPanel::on_decoded(const std::string& text) {
    QLineEdit* box = parts_.send_box;
    if (!box) return;
    box->setText(QString::fromStdString(append_decoded(box->text().toStdString(), text)));
    // Puts the cursor at the end without selecting, so typing continues after the decoded text.
    box->end(false);
}

// Called by the decoder when it takes back a word; the edit works on the box's whole text, typed
// or keyed.
void KeyingPanel::on_erase() {
    QLineEdit* box = parts_.send_box;
    if (!box) return;
    box->setText(QString::fromStdString(erase_last_word(box->text().toStdString())));
    box->end(false);
}

}  // namespace velkor
