// The on-screen key pad: a grooved label that keys with the space bar (when it has the keyboard
// focus) or with the left mouse button held on it. A space pressed here is consumed in every
// mode and reaches no other handler; a click gives it the focus only when the handler says so,
// so that in Mouse mode typing stays in the send box.
#pragma once

#include <QLabel>
#include <functional>

namespace velkor {

class KeyPad : public QLabel {
public:
    static constexpr const char* SPACE_TEXT = "SPACEBAR KEY PAD - click here, then key";
    static constexpr const char* MOUSE_TEXT = "MOUSE KEY PAD - hold the left button here to key";
    static constexpr const char* IDLE_BG = "#e6e6e6";
    static constexpr const char* FOCUS_BG = "#cfe8cf";

    struct Hooks {
        std::function<void(bool press, bool auto_repeat)> space;
        std::function<bool()> mouse_down;  // returns whether the pad takes the focus
        std::function<void()> mouse_up;
        std::function<void()> focus_changed;
    };

    explicit KeyPad(QWidget* parent = nullptr);

    void set_hooks(Hooks hooks) { hooks_ = std::move(hooks); }
    void set_background(const QString& colour);
    QString background() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    Hooks hooks_;
};

}  // namespace velkor
