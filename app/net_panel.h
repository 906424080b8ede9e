// The Net frame and the hint line under it: the log of every message of the net, with the
// records of the messages shown (their text and whether it is revealed).
//
// Window thread only. A message's index is its number for the run; a click on its hidden text
// reveals it here, a double click asks the window to replay it (on_replay).
#pragma once

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "app/net_view.h"

namespace velkor {

// A message shown in the Net log.
struct MessageRecord {
    std::string sender;
    std::string text;
    bool revealed = false;
};

class NetPanel : public QWidget {
public:
    explicit NetPanel(QWidget* parent = nullptr);

    // Appends a message line ("HH:MM:SS  sender: text", with "   (loopback)" for a looped-back
    // one); a hidden message shows its placeholder. Returns its index.
    int add_message(const std::string& sender, const std::string& text, bool hidden, bool loopback);
    // Shows a hidden message's text in place; nothing for a shown one or an unknown index.
    void reveal(int index);
    // The message with that index, or none.
    const MessageRecord* message(int index) const;
    const std::vector<MessageRecord>& messages() const { return msgs_; }

    // "HH:MM:SS  sent  call: text".
    void log_sent(const std::string& call, const std::string& text);
    // "HH:MM:SS  text", a note of the terminal's own (not sent, break, link lost).
    void log_note(const std::string& text);

    std::function<void(int index)> on_replay;

    NetView* view() const { return view_; }

private:
    std::string body(int index) const;

    NetView* view_ = nullptr;
    std::vector<MessageRecord> msgs_;
};

}  // namespace velkor
