// The send row: the send box with SEND, CLEAR (BREAK while a send is under way) and STOP AUDIO.
//
// Window thread only. Return in the box and SEND both ask to send; what sending does is the
// main window's.
#pragma once

#include <QWidget>
#include <functional>
#include <string>

class QLineEdit;
class QPushButton;

namespace velkor {

class SendRow : public QWidget {
public:
    explicit SendRow(QWidget* parent = nullptr);

    std::string text() const;
    void clear();
    void set_text(const std::string& text);
    // CLEAR becomes BREAK while a send is under way, and back.
    void show_sending(bool sending);
    bool showing_break() const;
    void focus_box();

    std::function<void()> on_send;
    std::function<void()> on_clear;
    std::function<void()> on_break;
    std::function<void()> on_stop_audio;

    // The controls, for tests that drive the row as an operator would.
    QLineEdit* box() const { return box_; }
    QPushButton* send_button() const { return send_; }
    QPushButton* clear_button() const { return clear_; }
    QPushButton* stop_button() const { return stop_; }

private:
    QLineEdit* box_ = nullptr;
    QPushButton* send_ = nullptr;
    QPushButton* clear_ = nullptr;
    QPushButton* stop_ = nullptr;
    bool sending_ = false;
};

}  // namespace velkor
