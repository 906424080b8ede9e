/*
 * Turns Qt key, mouse and focus events on a label into calls of four optional hooks, and holds no
 * keying state of its own. The space bar and the left button are accepted here and go to the
 * hooks; other keys and buttons fall through to QLabel. The background colour lives in the
 * palette, which is where background() reads it back from.
 */
#include "app/keying/key_pad.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace velkor {

KeyPad::KeyPad(QWidget* parent) : QLabel(QString::fromUtf8(SPACE_TEXT), parent) {
    setFrameStyle(QFrame::Box | QFrame::Sunken);  // etched: a groove
    setLineWidth(1);
    setMidLineWidth(0);
    setContentsMargins(12, 5, 12, 5);
    // Without this the Window colour that set_background() writes would not be painted behind the
    // text.
    setAutoFillBackground(true);
    set_background(IDLE_BG);
    // Keyboard focus by Tab or by an explicit request on a click, never implicitly on a click.
    setFocusPolicy(Qt::TabFocus);
}

void KeyPad::set_background(const QString& colour) {
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(colour));
    setPalette(pal);
}

QString KeyPad::background() const { return palette().color(QPalette::Window).name(); }

void KeyPad::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space) {
        event->accept();
        // Auto-repeats are passed on with their flag, not dropped, so the hook has to tell a held
        // key from a new press.
        if (hooks_.space) hooks_.space(true, event->isAutoRepeat());
        return;
    }
    QLabel::keyPressEvent(event);
}

void KeyPad::keyReleaseEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space) {
        event->accept();
        if (hooks_.space) hooks_.space(false, event->isAutoRepeat());
        return;
    }
    QLabel::keyReleaseEvent(event);
}

// Qt's default double-click handler calls this as well, so the second of two quick clicks also
// reaches mouse_down.
void KeyPad::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QLabel::mousePressEvent(event);
        return;
    }
    event->accept();
    const bool take_focus = hooks_.mouse_down ? hooks_.mouse_down() : true;
    if (take_focus) setFocus(Qt::MouseFocusReason);
}

void KeyPad::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QLabel::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    if (hooks_.mouse_up) hooks_.mouse_up();
}

void KeyPad::focusInEvent(QFocusEvent* event) {
    QLabel::focusInEvent(event);
    if (hooks_.focus_changed) hooks_.focus_changed();
}

void KeyPad::focusOutEvent(QFocusEvent* event) {
    QLabel::focusOutEvent(event);
    if (hooks_.focus_changed) hooks_.focus_changed();
}

}  // namespace velkor
