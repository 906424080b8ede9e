// Receiving: every message of the net, heard or looped back, goes through on_message into the
// Net log and the player.
#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "app/panels/rx_settings_panel.h"
#include "app/panels/stations_panel.h"
#include "app/system/clock_text.h"
#include "app/window/main_window.h"

namespace velkor {

namespace {

// How a received line is shown and played in a receive mode.
struct RxShowing {
    bool hidden;        // its text hidden until revealed
    bool reveal_after;  // revealed once played
    bool played;
};

RxShowing showing(RxMode mode) {
    const bool reveal_after = mode == RxMode::RevealAfter;
    return {.hidden = mode == RxMode::RevealOnClick || reveal_after,
            .reveal_after = reveal_after,
            .played = mode != RxMode::Text};
}

}  // namespace

void App::on_message(const std::string& sender, const std::string& text, bool loopback, AudioTag tag,
                     std::function<void()> on_finished, const std::string& channel) {
    const RxMode mode = rx_panel_->rx_mode();
    const int index =
        net_panel_->add_message(sender, text, showing(mode).hidden,
                                loopback ? MessageMark::Loopback : MessageMark::None, {}, channel);
    play_line(index, text, mode, tag, std::move(on_finished));
}

void App::play_line(int index, const std::string& text, RxMode mode, AudioTag tag,
                    std::function<void()> on_finished) {
    const RxShowing show = showing(mode);
    if (!show.played) {
        if (on_finished) on_finished();
        return;
    }
    // The completion runs on the player's worker, which may outlive this window: it holds the
    // queue, not the window, and only posts.
    std::shared_ptr<UiQueue> q = ui_q_;
    auto done = [q, index, reveal_after = show.reveal_after, on_finished = std::move(on_finished)]() {
        if (reveal_after) q->post(RevealEvent{index});
        if (on_finished) q->post(CallEvent{on_finished});
    };
    play(text, std::move(done), tag);
}

void App::on_heard(const RxEvent& event) {
    const NetMessage& m = event.message;
    if (!m.earlier) {
        if (!m.direct) {
            // A sender the text did not name ("?") is no station to call.
            if (m.sender != "?") {
                const auto was =
                    stations_.heard({.call = m.sender, .hops = m.hops, .snr = m.snr, .rssi = m.rssi});
                stations_panel_->heard(stations_, was);
            }
            on_message(m.sender, m.text, false, AudioTag::rx, {}, fallback_channel());
            return;
        }
        const RxMode mode = rx_panel_->rx_mode();
        const int index =
            net_panel_->add_message(m.sender, m.text, showing(mode).hidden, MessageMark::Direct);
        play_line(index, m.text, mode, AudioTag::rx, {});
        return;
    }
    // Waiting in the radio from before the connect (a radio left on overnight): shown with the
    // sender's time and not played, so that a connect does not start an hour of Morse. A double
    // click plays it as any other.
    const std::string time =
        m.sender_timestamp ? clock_hms_of(static_cast<std::time_t>(m.sender_timestamp)) : "";
    net_panel_->add_message(m.sender, m.text, showing(rx_panel_->rx_mode()).hidden,
                            m.direct ? MessageMark::Direct : MessageMark::Earlier, time,
                            m.direct ? std::string() : fallback_channel());
}

void App::on_own_copy(const OwnCopy& copy) {
    for (std::uint64_t piece : repeats_.heard({.msg_hash = copy.msg_hash,
                               .path = copy.path,
                               .path_hash_size = copy.path_hash_size,
                               .snr = copy.snr,
                               .rssi = copy.rssi}))
        if (const PieceRepeats* r = repeats_.find(piece)) show_repeats(piece, *r);
}

void App::show_repeats(std::uint64_t piece, const PieceRepeats& r) {
    if (auto it = repeat_lines_.find(piece); it != repeat_lines_.end())
        net_panel_->show_repeats(it->second, r, repeats_.window_secs());
}

void App::close_repeats() {
    repeats_timer_.reset();
    for (const auto& [piece, r] : repeats_.close_due()) {
        show_repeats(piece, r);
        repeat_lines_.erase(piece);
    }
    if (const auto due = repeats_.next_due()) {
        const int ms = std::max(1, static_cast<int>(std::ceil((*due - now()) * 1000)));
        repeats_timer_ = scheduler_->after(ms, [this] { close_repeats(); });
    }
}

void App::reveal(int index) {
    net_panel_->reveal(index);
}

void App::replay(int index) {
    if (const MessageRecord* m = net_panel_->message(index)) play(m->text, {}, AudioTag::rx);
}

void App::play(const std::string& text, std::function<void()> on_done, AudioTag tag) {
    const PlaybackSettings p = rx_panel_->playback();
    player_->play({.text = text,
                   .wpm = p.wpm,
                   .fwpm = p.farnsworth,
                   .freq = p.tone_hz,
                   .volume = p.volume,
                   .on_done = std::move(on_done),
                   .tag = tag});
}

}  // namespace velkor
