/*
 * Gives an ordinary label key-pad behaviour from outside, through an event filter. The constructor
 * styles the label and installs the filter; from then on eventFilter() turns space, left-button
 * and focus events into hook calls. Events it returns true for stop there, the rest go on to the
 * label. The label may be null or be destroyed first: the QPointer then reads null and the methods
 * skip it.
 */
#include "app/keying/key_pad_control.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>

namespace velkor {

KeyPadControl::KeyPadControl(QLabel* pad, Hooks hooks, QObject* parent)
    : QObject(parent), pad_(pad), hooks_(std::move(hooks)) {
    if (!pad_) return;
    // A text the window has already given the label is kept.
    if (pad_->text().isEmpty()) pad_->setText(QString::fromUtf8(SPACE_TEXT));
    // Keyboard focus by Tab or on request after a click, never implicitly on a click.
    pad_->setFocusPolicy(Qt::TabFocus);
    set_background(IDLE_BG);
    pad_->installEventFilter(this);
}

KeyPadControl::~KeyPadControl() {
    if (pad_) pad_->removeEventFilter(this);
}

void KeyPadControl::set_text(const QString& text) {
    if (pad_) pad_->setText(text);
}

void KeyPadControl::set_background(const QString& colour) {
    // Remembered even without a pad, so background() reports the last colour asked for and need
    // not parse the style sheet.
    background_ = colour;
    if (!pad_) return;
    // A groove, 12 px inside left and right and 5 px above and below, 10 px of space each side.
    pad_->setStyleSheet(QStringLiteral("QLabel { border: 2px groove #b8b8b8; background: %1;"
                                       " padding: 5px 12px; margin: 0px 10px; }")
                            .arg(colour));
}

bool KeyPadControl::has_focus() const {
    return pad_ && pad_->hasFocus();
}

bool KeyPadControl::eventFilter(QObject* watched, QEvent* event) {
    if (watched != pad_) return false;
    switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            auto* ke = static_cast<QKeyEvent*>(event);
            if (ke->key() != Qt::Key_Space) return false;
            ke->accept();
            if (hooks_.space) hooks_.space(event->type() == QEvent::KeyPress, ke->isAutoRepeat());
            return true;
        }
        case QEvent::MouseButtonPress:
        // Qt reports the second press of two quick clicks as a double-click; without this case
        // that element would not be keyed.
        case QEvent::MouseButtonDblClick: {
            auto* me = static_cast<QMouseEvent*>(event);
            if (me->button() != Qt::LeftButton) return false;
            me->accept();
            const bool take_focus = hooks_.mouse_down ? hooks_.mouse_down() : true;
            // The hook has just run outside code, so pad_ is tested again before use.
            if (take_focus && pad_) pad_->setFocus(Qt::MouseFocusReason);
            return true;
        }
        case QEvent::MouseButtonRelease: {
            auto* me = static_cast<QMouseEvent*>(event);
            if (me->button() != Qt::LeftButton) return false;
            me->accept();
            if (hooks_.mouse_up) hooks_.mouse_up();
            return true;
        }
        case QEvent::FocusIn:
        case QEvent::FocusOut:
            if (hooks_.focus_changed) hooks_.focus_changed();
            // Focus changes are only observed: the label still has to handle them itself.
            return false;
        default:
            return false;
    }
}

}  // namespace velkor
