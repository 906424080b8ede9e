// Sending: the send row's text goes to the sender (app/engine/sender.h), which cuts it into pieces and
// hands them to the radio link or loops them back; here its reports become Net log lines.
#include <QPointer>

#include "app/engine/radio_connection.h"
#include "app/engine/split.h"
#include "app/panels/link_panel.h"
#include "app/panels/send_row.h"
#include "app/system/version.h"
#include "app/window/main_window.h"
#include "common/diag.h"
#include "common/unicode.h"

namespace velkor {

std::string App::callsign() const {
    if (const auto& link = radio_->link()) {
        std::string name = link->node_name();
        if (!name.empty()) return name;
    }
    std::string call = to_upper(trim(link_panel_->callsign_text()));
    return call.empty() ? "ME" : call;
}

std::string App::fallback_channel() const {
    const auto& link = radio_->link();
    if (!link || link->channel_problem().empty()) return {};
    return link->channel_label();
}

int App::tx_outstanding() const {
    return sender_->outstanding();
}

void App::send() {
    const std::string text = normalise_send(send_row_->text());
    if (text.empty()) return;
    const bool offline = link_panel_->offline();
    const std::shared_ptr<RadioLink>& link = radio_->link();
    if (!offline && !link) {
        net_panel_->log_note("NOT SENT - not connected.  Press CONNECT first.");
        return;
    }
    // A mistyped channel would put the net's traffic where every station hears it.
    const std::string on = offline ? std::string() : fallback_channel();
    if (!on.empty() && fallback_agreed_.lock() != link) {
        ask_fallback(link);
        return;
    }
    sending_on_ = on;
    sender_->send(text, callsign(), offline);
    sending_on_.clear();
    clear_send();
}

void App::ask_fallback(const std::shared_ptr<RadioLink>& link) {
    if (fallback_asking_) return;
    fallback_asking_ = true;
    std::weak_ptr<RadioLink> asked = link;
    QPointer<App> self(this);
    boxes_->ask(root_, std::string(APP_TITLE),
                "Channel '" + link->channel_name() + "' is not on this radio. Send on '" +
                    link->channel_label() + "', which everyone hears?",
                [self, asked](bool yes) {
                    if (!self) return;
                    self->fallback_asking_ = false;
                    if (!yes) return;
                    self->fallback_agreed_ = asked;
                    self->send();
                });
}

void App::on_piece(const PieceReport& r) {
    switch (r.outcome) {
        case PieceOutcome::Logged:
            sent_lines_[r.piece] = net_panel_->log_sent(r.call, r.text, sending_on_);
            return;
        case PieceOutcome::Accepted:
            if (auto it = sent_lines_.find(r.piece); it != sent_lines_.end()) {
                // Its copies name it by msg_hash (none when looped back offline).
                if (r.msg_hash) {
                    repeats_.watch(r.piece, r.msg_hash);
                    repeat_lines_[r.piece] = it->second;
                    if (!repeats_timer_) close_repeats();
                }
                sent_lines_.erase(it);
            }
            return;
        case PieceOutcome::Refused:
            break;
    }
    // The text stays at hand: a double click on the marked line puts it back in the send box.
    if (auto it = sent_lines_.find(r.piece); it != sent_lines_.end()) {
        net_panel_->mark_not_sent(it->second, r.reason);
        sent_lines_.erase(it);
    }
    diag("MESH", "NOT SENT (" + r.reason + "): " + r.text);
}

void App::resend(const std::string& text) {
    append_to_send(text);
}

void App::append_to_send(const std::string& text) {
    const std::string now = send_row_->text();
    send_row_->set_text(trim(now).empty() ? text : now + (now.back() == ' ' ? "" : " ") + text);
}

void App::call_station(const std::string& call) {
    std::string me = to_upper(trim(link_panel_->callsign_text()));
    if (me.empty()) me = callsign();
    append_to_send(call + " DE " + me + " ");
    send_row_->focus_box();
}

void App::clear_send() {
    send_row_->clear();
    // The partly keyed letter goes with the text it belonged to.
    decoder_->clear();
}

void App::break_send() {
    sender_->cancel();
    player_->stop(AudioTag::tx);
    net_panel_->log_note("BREAK - send cancelled");
}

void App::stop_audio() {
    player_->stop();
    if (sender_->outstanding() > 0) sender_->end();
}

}  // namespace velkor
