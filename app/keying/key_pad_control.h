// Makes a label of the window into the key pad: a grooved box that keys with the space bar (when
// it has the keyboard focus) or with the left mouse button held on it.
//
// A space pressed on the pad is consumed in every mode and reaches no other handler. A click gives
// the pad the keyboard focus only when the mouse handler says so, so that in Mouse mode typing
// stays in the send box. Works as an event filter on the label, which stays the window's.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class QLabel;

namespace velkor {

class KeyPadControl : public QObject {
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

    KeyPadControl(QLabel* pad, Hooks hooks, QObject* parent = nullptr);
    ~KeyPadControl() override;

    QLabel* pad() const { return pad_; }
    void set_text(const QString& text);
    void set_background(const QString& colour);
    QString background() const { return background_; }
    bool has_focus() const;
    // Stops calling the hooks (their owner is going away).
    void detach_hooks() { hooks_ = {}; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QLabel> pad_;
    Hooks hooks_;
    QString background_;
};

}  // namespace velkor
