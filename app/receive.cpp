// Receiving: every message of the net, heard or looped back, goes through on_message into the
// Net log and the player.
#include <memory>
#include <utility>

#include "app/local_time.h"
#include "app/main_window.h"
#include "app/rx_settings_panel.h"

namespace velkor {

void App::on_message(const std::string& sender, const std::string& text, bool loopback, AudioTag tag,
                     std::function<void()> on_finished) {
    const RxMode mode = rx_panel_->rx_mode();
    const bool reveal_after = mode == RxMode::RevealAfter;
    const bool hidden = mode == RxMode::RevealOnClick || reveal_after;
    const int index =
        net_panel_->add_message(sender, text, hidden, loopback ? MessageMark::Loopback : MessageMark::None);
    if (mode == RxMode::Text) {
        if (on_finished) on_finished();
        return;
    }
    // The completion runs on the player's worker, which may outlive this window: it holds the
    // queue, not the window, and only posts.
    std::shared_ptr<UiQueue> q = ui_q_;
    auto done = [q, index, reveal_after, on_finished = std::move(on_finished)]() {
        if (reveal_after) q->post(RevealEvent{index});
        if (on_finished) q->post(CallEvent{on_finished});
    };
    play(text, std::move(done), tag);
}

void App::on_heard(const RxEvent& m) {
    if (!m.earlier) {
        if (!m.direct) {
            on_message(m.sender, m.text);
            return;
        }
        const RxMode mode = rx_panel_->rx_mode();
        const bool reveal_after = mode == RxMode::RevealAfter;
        const int index = net_panel_->add_message(
            m.sender, m.text, mode == RxMode::RevealOnClick || reveal_after, MessageMark::Direct);
        if (mode == RxMode::Text) return;
        std::shared_ptr<UiQueue> q = ui_q_;
        play(m.text, [q, index, reveal_after]() {
            if (reveal_after) q->post(RevealEvent{index});
        });
        return;
    }
    // Waiting in the radio from before the connect (a radio left on overnight): shown with the
    // sender's time and not played, so that a connect does not start an hour of Morse. A double
    // click plays it as any other.
    const RxMode mode = rx_panel_->rx_mode();
    const bool hidden = mode == RxMode::RevealOnClick || mode == RxMode::RevealAfter;
    const std::string time =
        m.sender_timestamp ? clock_hms_of(static_cast<std::time_t>(m.sender_timestamp)) : "";
    net_panel_->add_message(m.sender, m.text, hidden, m.direct ? MessageMark::Direct : MessageMark::Earlier,
                            time);
}

void App::reveal(int index) {
    net_panel_->reveal(index);
}

void App::replay(int index) {
    if (const MessageRecord* m = net_panel_->message(index)) play(m->text, {}, AudioTag::rx);
}

void App::play(const std::string& text, std::function<void()> on_done, AudioTag tag) {
    const PlaybackSettings p = rx_panel_->playback();
    player_->play({text, p.wpm, p.farnsworth, p.tone_hz, p.volume, std::move(on_done), tag});
}

}  // namespace velkor
