/*
 * Builds the Net frame and keeps two lists, the messages shown and the lines sent, whose positions
 * double as the numbers written into the view's text styles. New text is stored as a record first
 * and then goes to NetView as pieces styled with that number. Clicks come back the other way: the
 * view reports a number, and the panel looks it up and reveals the message or passes the request
 * to the owner's callback. Marks on sent lines are written in place by the same number. Nothing is
 * removed from either list, so a number stays valid for the panel's life.
 */
#include "app/panels/net_panel.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/panels/colours.h"
#include "app/panels/panel_layout.h"
#include "app/panels/placeholder.h"
#include "app/system/clock_text.h"

namespace velkor {

namespace {

// Shown at the start, and put back once a failed line has been double-clicked.
const char* const kMessageHint =
    "Click a hidden message to reveal it.   Double-click any message to replay it.";
// No longer than the line above: the window keeps its width.
const char* const kResendHint =
    "Not sent (red)?  Double-click the line to put its text back in the send box.";

}  // namespace

NetPanel::NetPanel(bool show_stations, QWidget* parent) : QWidget(parent) {
    // The Net frame takes all the height that is left.
    QVBoxLayout* outer = nullptr;
    // The returned layout takes the log; outer, set by the same call, takes the hint line under
    // it.
    QVBoxLayout* l = framed_panel(this, "Net", &outer);
    view_ = new NetView;
    view_->on_click = [this](int i) { reveal(i); };
    // on_replay is looked up at the time of the click, so the owner may set it after construction.
    view_->on_double_click = [this](int i) {
        if (on_replay) on_replay(i);
    };
    view_->on_sent_double_click = [this](int line) {
        if (line < 0 || static_cast<std::size_t>(line) >= sent_.size()) return;
        const SentLine& s = sent_[static_cast<std::size_t>(line)];
        // A line that did not fail neither changes the hint nor asks for a resend. The flag stays
        // set afterwards, so the same line can be handed over again.
        if (!s.failed) return;
        // Done once: the hint goes back to the messages.
        hint_->setText(QString::fromUtf8(kMessageHint));
        if (on_resend) on_resend(s.text);
    };
    l->addWidget(view_);

    hint_ = new QLabel(QString::fromUtf8(kMessageHint));
    auto* hint = hint_;
    hint->setTextFormat(Qt::PlainText);
    hint->setStyleSheet(QStringLiteral("color: %1;").arg(QString::fromUtf8(HINT_GREY)));
    hint->setContentsMargins(10, 0, 0, 0);
    hint->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The settings rows above are full at the window's usual width; this line has room.
    stations_ = new QCheckBox(QStringLiteral("Stations"));
    stations_->setChecked(show_stations);
    stations_->setFocusPolicy(Qt::TabFocus);
    stations_->setToolTip(QStringLiteral("Show the stations heard on the net beside the Net log"));
    // toggled also fires when code changes the box, not just on a click. The new state is not
    // passed on; the owner reads it from show_stations().
    QObject::connect(stations_, &QCheckBox::toggled, this, [this](bool) {
        if (on_stations_toggled) on_stations_toggled();
    });
    auto* line = new QHBoxLayout;
    line->setContentsMargins(0, 0, 8, 0);
    line->addWidget(hint, 1);
    line->addWidget(stations_);
    outer->addLayout(line);
}

bool NetPanel::show_stations() const {
    return stations_->isChecked();
}

namespace {

// Each result ends in a newline, because this is the last piece of a message line and the next
// append has to start on a fresh one.
const char* mark_text(MessageMark mark) {
    switch (mark) {
        case MessageMark::Loopback:
            return "   (loopback)\n";
        case MessageMark::Earlier:
            return "   (earlier traffic)\n";
        case MessageMark::Direct:
            return "   (direct message)\n";
        case MessageMark::None:
            break;
    }
    return "\n";
}

}  // namespace

int NetPanel::add_message(const std::string& sender, const std::string& text, bool hidden, MessageMark mark,
                          const std::string& time, const std::string& channel) {
    const int index = static_cast<int>(msgs_.size());
    // Stored before the pieces are built, because body(index) reads the record back to choose
    // between text and placeholder. With two messages already stored, the new one gets index 2 and
    // the style "body2".
    msgs_.push_back({sender, text, !hidden});
    // The message's own style carries its click, double click and pointer bindings (NetView).
    const std::string style = "body" + std::to_string(index);
    std::vector<Piece> parts = {{(time.empty() ? clock_hms() : time) + "  ", {"meta"}}};
    if (!channel.empty()) parts.push_back({"on " + channel + "  ", {"meta"}});
    parts.push_back({sender + ": ", {"call"}});
    if (hidden)
        parts.push_back({body(index), {style, "hidden"}});
    else
        parts.push_back({body(index), {style}});
    parts.push_back({mark_text(mark), {"meta"}});
    view_->append_pieces(parts);
    return index;
}

// at() throws for an index outside the list, so the record must exist before this is called.
std::string NetPanel::body(int index) const {
    const MessageRecord& m = msgs_.at(static_cast<std::size_t>(index));
    return m.revealed ? m.text : placeholder(m.text);
}

void NetPanel::reveal(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= msgs_.size()) return;
    MessageRecord& m = msgs_[static_cast<std::size_t>(index)];
    if (m.revealed) return;
    m.revealed = true;
    view_->replace_body(index, m.text);
}

// The pointer goes into the vector, so a later add_message may move the records and leave it
// dangling.
const MessageRecord* NetPanel::message(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= msgs_.size()) return nullptr;
    return &msgs_[static_cast<std::size_t>(index)];
}

// Time, call and text all carry the line's sentline style, so a double click on any of them, or a
// later mark, finds the line by number. The bare text is kept in sent_, so a resend gets it
// without time, call or channel.
int NetPanel::log_sent(const std::string& call, const std::string& text, const std::string& channel) {
    const int line = static_cast<int>(sent_.size());
    sent_.push_back({text, false});
    const std::string style = "sentline" + std::to_string(line);
    const std::string sent = channel.empty() ? "sent  " : "sent on " + channel + "  ";
    view_->append_pieces({{clock_hms() + "  ", {"meta", style}},
                          {sent + call + ": ", {"sent", style}},
                          {text, {"sent", style}},
                          {"\n", {"sent"}}});
    return line;
}

// A second call for the same line is ignored, so the first reason stays in the tooltip. The failed
// flag is what makes the double-click handler accept the line.
void NetPanel::mark_not_sent(int line, const std::string& reason) {
    if (line < 0 || static_cast<std::size_t>(line) >= sent_.size() ||
        sent_[static_cast<std::size_t>(line)].failed)
        return;
    sent_[static_cast<std::size_t>(line)].failed = true;
    const std::string tip =
        "Not sent: " + reason + ".\nDouble-click the line to put its text back in the send box.";
    view_->set_sent_mark(line, {"   (not sent)", {"failed"}}, tip);
    view_->restyle_sent_line(line, "failed", tip);
    // The flag is not cleared again, so later failures leave the hint as it is.
    if (!resend_hinted_) {
        resend_hinted_ = true;
        hint_->setText(QString::fromUtf8(kResendHint));
    }
}

// Can be called again for the same line as reports come in; each new mark replaces the one before.
// The seconds are cut to a whole number, so 30.9 reads as 30.
void NetPanel::show_repeats(int line, const PieceRepeats& r, double window_secs) {
    if (line < 0 || static_cast<std::size_t>(line) >= sent_.size()) return;
    const std::string secs = std::to_string(static_cast<int>(window_secs));
    if (r.repeaters.empty()) {
        if (!r.closed) return;
        view_->set_sent_mark(line, {"   (not heard by a repeater)", {"meta"}},
                             "No repeater sent this on within " + secs +
                                 " s.\nA station in direct range may still have heard it.");
        return;
    }
    const std::string count = repeaters_text(r.repeaters.size());
    std::string tip = "Heard by ";
    tip += count;
    tip += r.closed ? ":" : " so far:";
    for (const auto& rep : r.repeaters) {
        tip += '\n';
        tip += repeater_line(rep);
    }
    std::string mark = "   (heard by ";
    mark += count;
    mark += ')';
    view_->set_sent_mark(line, {mark, {"repeats"}}, tip);
}

// These pieces carry no body or sentline style, so clicks on a note find nothing to act on.
void NetPanel::log_note(const std::string& text) {
    view_->append_pieces({{clock_hms() + "  ", {"meta"}}, {text + "\n", {"meta"}}});
}

}  // namespace velkor
