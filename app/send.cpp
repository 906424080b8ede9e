// Sending: the send row turns the send field into pieces, logs them as sent, and hands them to
// the radio link one every CHUNK_GAP_MS, or loops them back when offline.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>

#include "app/constants.h"
#include "app/diag.h"
#include "app/split.h"
#include "app/trellan.h"
#include "common/unicode.h"

namespace velkor {

std::string App::callsign() const {
    if (link) {
        std::string name = link->node_name();
        if (!name.empty()) return name;
    }
    std::string call = to_upper(trim(v_call->text().toStdString()));
    return call.empty() ? "ME" : call;
}

void App::send() {
    // 1. Normalise.
    const std::string text = normalise_send(v_send->text().toStdString());
    if (text.empty()) return;
    // 2, 3. A radio link must be held.
    const bool offline = v_link->value() == LINK_OFF;
    if (!offline && !link) {
        append({{ts() + "  ", {"meta"}},
                {"NOT SENT - not connected.  Press CONNECT first.\n", {"meta"}}});
        return;
    }
    // 4. Who sends.
    const std::string call = callsign();
    // 5. Sending state.
    begin_send();
    // 6. Every sent line first, then the pieces on their timers.
    const auto pieces = split_chunks(text);
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        const std::string piece = pieces[k];
        log_sent(call, piece);
        ++tx_outstanding;
        TimerId id;
        if (offline) {
            id = scheduler().after(LOOPBACK_MS, [this, call, piece]() { loopback(call, piece); });
        } else {
            id = scheduler().after(static_cast<int>(k) * CHUNK_GAP_MS,
                                   [this, piece]() { mesh_send(piece); });
        }
        tx_after.push_back(id);
    }
    // 7. The field is emptied.
    clear_send();
}

void App::mesh_send(const std::string& piece) {
    if (link) {
        link->send(piece);
        if (v_debug->isChecked()) diag("[MESHTX] " + piece);
    }
    tx_piece_done();
}

void App::loopback(const std::string& call, const std::string& piece) {
    on_message(call, piece, true, "tx", [this]() { tx_piece_done(); });
}

void App::clear_send() {
    v_send->clear();
    // The partly keyed letter goes with the text it belonged to.
    decoder->clear();
}

void App::begin_send() { set_clear_face(true); }

void App::tx_piece_done() {
    tx_outstanding = std::max(0, tx_outstanding - 1);
    if (tx_outstanding == 0) end_send();
}

void App::end_send() {
    tx_outstanding = 0;
    tx_after.clear();
    set_clear_face(false);
}

void App::set_clear_face(bool sending) {
    btn_clear->setText(sending ? QStringLiteral("BREAK") : QStringLiteral("CLEAR"));
}

void App::break_send() {
    for (TimerId id : tx_after) scheduler().cancel(id);
    player->stop(std::string("tx"));
    append({{ts() + "  ", {"meta"}}, {"BREAK - send cancelled\n", {"meta"}}});
    end_send();
}

void App::stop_audio() {
    player->stop();
    if (tx_outstanding > 0) end_send();
}

}  // namespace velkor
