// Receiving and the Net log: every message of the net, heard or looped back, goes through
// on_message.
#include <QLineEdit>

#include <ctime>

#include "app/constants.h"
#include "app/split.h"
#include "app/trellan.h"

namespace velkor {

void App::on_message(const std::string& sender, const std::string& text, bool loopback,
                     const std::string& tag, std::function<void()> on_finished) {
    // 1. Index and mode.
    const int index = static_cast<int>(msgs.size());
    const std::string mode = v_rx->value();
    const bool reveal_after = mode == RX_AFTER;
    const bool hidden = mode == RX_CLICK || reveal_after;
    // 2. The record.
    msgs.push_back({sender, text, !hidden});
    // 3. The message's own style carries its click, double click and pointer bindings (NetView).
    const std::string style = "body" + std::to_string(index);
    // 4. The line.
    std::vector<Piece> parts = {{ts() + "  ", {"meta"}}, {sender + ": ", {"call"}}};
    if (hidden) parts.push_back({body(index), {style, "hidden"}});
    else parts.push_back({body(index), {style}});
    parts.push_back({loopback ? "   (loopback)\n" : "\n", {"meta"}});
    append(parts);
    // 5. Text mode: done at once, nothing played.
    if (mode == RX_TEXT) {
        if (on_finished) on_finished();
        return;
    }
    // 6. Play; the end-of-playback callback runs on the player's worker and only posts.
    UiQueue* q = &ui_q;
    auto done = [q, index, reveal_after, on_finished = std::move(on_finished)]() {
        if (reveal_after) q->post("reveal", index);
        if (on_finished) q->post("call", on_finished);
    };
    play(text, std::move(done), tag);
}

std::string App::body(int index) const {
    const MessageRecord& m = msgs.at(static_cast<std::size_t>(index));
    return m.revealed ? m.text : placeholder(m.text);
}

void App::reveal(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= msgs.size()) return;
    MessageRecord& m = msgs[static_cast<std::size_t>(index)];
    if (m.revealed) return;
    m.revealed = true;
    txt->replace_body(index, m.text);
}

void App::replay(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= msgs.size()) return;
    play(msgs[static_cast<std::size_t>(index)].text, {}, "rx");
}

void App::play(const std::string& text, std::function<void()> on_done, const std::string& tag) {
    const double wpm = num(v_wpm->text_value(), 15, 5, 40);
    const double fwpm = num(v_fwpm->text_value(), wpm, 3, 40);
    const double tone = num(v_tone->text_value(), 600, 300, 1200);
    const double volume = num(v_vol->text_value(), 60, 5, 100) / 100.0;
    std::optional<double> farnsworth;
    if (fwpm < wpm) farnsworth = fwpm;
    player->play(text, wpm, farnsworth, tone, volume, std::move(on_done), tag);
}

std::string App::ts() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
    return buf;
}

void App::append(const std::vector<Piece>& parts) { txt->append_pieces(parts); }

void App::log_sent(const std::string& call, const std::string& text) {
    append({{ts() + "  ", {"meta"}}, {"sent  " + call + ": ", {"sent"}}, {text + "\n", {"sent"}}});
}

}  // namespace velkor
