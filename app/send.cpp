// Sending: the send row's text becomes pieces, each logged as sent and handed to the radio link
// one every CHUNK_GAP_MS, or looped back through on_message when offline.
#include <algorithm>

#include "app/constants.h"
#include "app/link_panel.h"
#include "app/main_window.h"
#include "app/radio_connection.h"
#include "app/send_row.h"
#include "app/split.h"
#include "app/tx_settings_panel.h"
#include "common/diag.h"
#include "common/unicode.h"
#include "radio/air_budget.h"

namespace velkor {

std::string App::callsign() const {
    if (const auto& link = radio_->link()) {
        std::string name = link->node_name();
        if (!name.empty()) return name;
    }
    std::string call = to_upper(trim(link_panel_->callsign_text()));
    return call.empty() ? "ME" : call;
}

void App::send() {
    const std::string text = normalise_send(send_row_->text());
    if (text.empty()) return;
    const bool offline = link_panel_->offline();
    if (!offline && !radio_->link()) {
        net_panel_->log_note("NOT SENT - not connected.  Press CONNECT first.");
        return;
    }
    const std::string call = callsign();
    begin_send();
    // Every piece is logged as sent at once; the pieces themselves go out on their timers.
    auto pieces = split_chunks(text);
    if (!offline) {
        // The radio sends "<node name>: <piece>" and cuts it silently at 160 bytes: a piece that
        // would not fit is cut further here, at a word, so that nothing is lost on the air.
        std::vector<std::string> aired;
        for (const auto& p : pieces)
            for (auto& q : fit_on_air(p, call)) aired.push_back(std::move(q));
        pieces = std::move(aired);
    }
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        const std::string piece = pieces[k];
        net_panel_->log_sent(call, piece);
        ++tx_outstanding_;
        TimerId id;
        if (offline) {
            id = scheduler().after(LOOPBACK_MS, [this, call, piece]() { loopback(call, piece); });
        } else {
            id = scheduler().after(static_cast<int>(k) * CHUNK_GAP_MS, [this, piece]() { mesh_send(piece); });
        }
        tx_after_.push_back(id);
    }
    clear_send();
}

void App::mesh_send(const std::string& piece) {
    // A link lost while pieces waited: the rest are dropped quietly, the loss is reported there.
    if (const auto& link = radio_->link()) {
        link->send(piece);
        if (tx_panel_->debug()) diag("MESHTX", piece);
    }
    tx_piece_done();
}

void App::loopback(const std::string& call, const std::string& piece) {
    on_message(call, piece, true, "tx", [this]() { tx_piece_done(); });
}

void App::clear_send() {
    send_row_->clear();
    // The partly keyed letter goes with the text it belonged to.
    decoder_->clear();
}

void App::begin_send() {
    send_row_->show_sending(true);
}

void App::tx_piece_done() {
    tx_outstanding_ = std::max(0, tx_outstanding_ - 1);
    if (tx_outstanding_ == 0) end_send();
}

void App::end_send() {
    tx_outstanding_ = 0;
    tx_after_.clear();
    send_row_->show_sending(false);
}

void App::break_send() {
    for (TimerId id : tx_after_) scheduler().cancel(id);
    player_->stop(std::string("tx"));
    net_panel_->log_note("BREAK - send cancelled");
    end_send();
}

void App::stop_audio() {
    player_->stop();
    if (tx_outstanding_ > 0) end_send();
}

}  // namespace velkor
