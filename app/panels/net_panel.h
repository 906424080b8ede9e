// The Net frame and the line under it (the hint, and the Stations check box that shows the
// stations heard beside the log): the log of every message of the net, with the records of the
// messages shown (their text and whether it is revealed).
//
// Window thread only. A message's index is its number for the run; a click on its hidden text
// reveals it here, a double click asks the window to replay it (on_replay).
#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
#include <functional>
#include <string>
#include <vector>

#include "app/engine/repeat_counter.h"
#include "app/panels/net_view.h"

namespace velkor {

// What a message line says beside the text.
enum class MessageMark {
    None,
    Loopback,  // "   (loopback)": the operator's own message played back offline
    Earlier,   // "   (earlier traffic)": waiting in the radio from before the connect
    Direct,    // "   (direct message)": sent to this radio, not to the net
};

// A message shown in the Net log.
struct MessageRecord {
    std::string sender;
    std::string text;
    bool revealed = false;
};

class NetPanel : public QWidget {
public:
    explicit NetPanel(bool show_stations = true, QWidget* parent = nullptr);

    // Appends a message line ("HH:MM:SS  sender: text" and its mark); a hidden message shows its
    // placeholder. `time` replaces the time now (the sender's time of earlier traffic);
    // `channel`, when given, is named before the sender ("on Public  "): heard on a channel
    // other than the one asked for. Returns its index.
    int add_message(const std::string& sender, const std::string& text, bool hidden,
                    MessageMark mark = MessageMark::None, const std::string& time = {},
                    const std::string& channel = {});
    // Shows a hidden message's text in place; nothing for a shown one or an unknown index.
    void reveal(int index);
    // The message with that index, or none.
    const MessageRecord* message(int index) const;
    const std::vector<MessageRecord>& messages() const { return msgs_; }

    // "HH:MM:SS  sent  call: text", or "HH:MM:SS  sent on <channel>  call: text" when it goes
    // on a channel other than the one asked for. Returns the sent line's number.
    int log_sent(const std::string& call, const std::string& text, const std::string& channel = {});
    // Marks a sent line whose piece did not go out: the line in red, "   (not sent)" after it,
    // the reason in its tooltip; a double click on it then hands its text to on_resend. The
    // first time, the hint line says so, until a failed line has been sent again that way.
    void mark_not_sent(int line, const std::string& reason);
    // Marks a sent line with the repeaters that sent its piece on: "   (heard by N repeaters)"
    // with a tooltip naming them; once the piece's window has ended without one, a grey
    // "   (not heard by a repeater)". Nothing while none was heard and the window runs.
    void show_repeats(int line, const PieceRepeats& repeats, double window_secs);
    // "HH:MM:SS  text", a note of the terminal's own (not sent, break, link lost).
    void log_note(const std::string& text);

    // The Stations check box: the stations heard are shown beside the Net log.
    bool show_stations() const;

    std::function<void(int index)> on_replay;
    std::function<void(const std::string& text)> on_resend;
    // The Stations check box changed.
    std::function<void()> on_stations_toggled;

    NetView* view() const { return view_; }
    QLabel* hint() const { return hint_; }
    QCheckBox* stations_box() const { return stations_; }

private:
    std::string body(int index) const;

    NetView* view_ = nullptr;
    QLabel* hint_ = nullptr;
    QCheckBox* stations_ = nullptr;
    // The hint line has said how to send a failed line again.
    bool resend_hinted_ = false;
    std::vector<MessageRecord> msgs_;
    struct SentLine {
        std::string text;
        bool failed = false;
    };
    std::vector<SentLine> sent_;
};

}  // namespace velkor
