/*
 * Connects one radio's protocol state to its TCP, pseudo-terminal and Bluetooth endpoints. A
 * client frame passes through on_client_frame and serve, where the configured faults can drop,
 * hold or delay it, to answer, which lets radio_ handle it, sends the replies and hands packets
 * for the air to the core. Replies go to all connected endpoints, not just the one that asked.
 * Timers and posted callbacks test a shared alive_ flag, which stop() clears.
 */
#include "tools/radio_sim/radio_node.h"

#include "radio/meshcore/codes.h"
#include "radio/meshcore/frame_codec.h"
#include "tools/radio_sim/sim_core.h"

namespace velkor::radiosim {

namespace mc = velkor::meshcore;

// The bytes 0x01 and 0xab give "01 ab"; an empty span gives an empty string.
std::string hex_spaced(mc::ByteSpan b) {
    static const char* hex = "0123456789abcdef";
    std::string s;
    s.reserve(b.size() * 3);
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i) s += ' ';
        s += hex[b[i] >> 4];
        s += hex[b[i] & 15];
    }
    return s;
}

RadioNode::RadioNode(SimCore& core, const RadioConfig& cfg) : core_(core), radio_(cfg) {
    const std::string tag = "[" + cfg.id + "] ";
    auto log = [this, tag](const std::string& line) { core_.log(tag + line); };
    // 0 means any free port, so only a negative number leaves the TCP side out.
    if (cfg.tcp_port >= 0) {
        tcp_ = std::make_unique<TcpEndpoint>(
            core.io(), core.config().bind, cfg.tcp_port,
            [this](ByteVec f) { on_client_frame(std::move(f), "tcp"); }, log);
        tcp_->set_queue_limit(static_cast<std::size_t>(cfg.tcp_queue));
    }
    if (cfg.pty) {
        pty_ = std::make_unique<PtyEndpoint>(
            core.io(), cfg.pty_symlink, [this](ByteVec f) { on_client_frame(std::move(f), "pty"); }, log);
    }
    if (cfg.ble) {
        if (!core.ble_factory())
            throw std::invalid_argument("radio " + cfg.id + ": Bluetooth LE needs the bus stand-in");
        auto alive = alive_;
        asio::io_context& io = core.io();
        // Both callbacks only post to the io_context, so the node's state is touched on that
        // thread even if the endpoint calls from another. alive is tested when the posted work
        // runs, as stop() may come between.
        ble_ = core.ble_factory()(
            cfg,
            [this, alive, &io](ByteVec f) {
                asio::post(io, [this, alive, f = std::move(f)]() mutable {
                    if (*alive) on_client_frame(std::move(f), "ble");
                });
            },
            [this, alive, &io, tag](std::string line) {
                asio::post(io, [this, alive, line = tag + line] {
                    if (*alive) core_.log(line);
                });
            });
    }
}

RadioNode::~RadioNode() {
    stop();
}

void RadioNode::stop() {
    *alive_ = false;
    if (tcp_) tcp_->stop();
    if (pty_) pty_->stop();
    if (ble_) ble_->stop();
}

void RadioNode::on_client_frame(ByteVec frame, const std::string& via) {
    core_.log("[" + radio_.id() + "] rx " + via + " " + command_name(frame.empty() ? 0 : frame[0]) + ": " +
              hex_spaced(frame));
    // Comes after the log line, so a muted frame still shows up as received, and before the
    // backlog, so it is dropped and not answered later.
    if (faults_.mute) {
        core_.log("[" + radio_.id() + "] muted: no answer");
        return;
    }
    if (writing_flash_) {
        backlog_.push_back(std::move(frame));
        return;
    }
    serve(std::move(frame));
}

void RadioNode::serve(ByteVec frame) {
    // A command that is not a plain query holds back the frames after it until its timer ends:
    // with flash_ms 200 and delay_ms 50 it is answered after 250 ms. With delay_ms alone nothing
    // is held back.
    if (faults_.flash_ms > 0 && !frame.empty() && mc::command_cost(frame[0]) != mc::CommandCost::Query) {
        writing_flash_ = true;
        auto timer = std::make_shared<asio::steady_timer>(
            core_.io(), std::chrono::milliseconds(faults_.flash_ms + faults_.delay_ms));
        auto alive = alive_;
        // The handler holds the timer itself; without that the timer would be destroyed on return
        // and the wait cancelled.
        timer->async_wait([this, timer, alive, f = std::move(frame)](asio::error_code ec) mutable {
            if (ec || !*alive) return;
            // Answered before flash_done, so that this reply goes out ahead of those to the
            // waiting frames.
            answer(std::move(f));
            flash_done();
        });
        return;
    }
    if (faults_.delay_ms > 0) {
        auto timer =
            std::make_shared<asio::steady_timer>(core_.io(), std::chrono::milliseconds(faults_.delay_ms));
        auto alive = alive_;
        timer->async_wait([this, timer, alive, f = std::move(frame)](asio::error_code ec) mutable {
            if (ec || !*alive) return;
            answer(std::move(f));
        });
        return;
    }
    answer(std::move(frame));
}

void RadioNode::flash_done() {
    writing_flash_ = false;
    // serve may set writing_flash_ again. With a query, a write and a query waiting, the first two
    // are served and the last stays queued until the write's timer ends.
    while (!writing_flash_ && !backlog_.empty()) {
        ByteVec next = std::move(backlog_.front());
        backlog_.pop_front();
        serve(std::move(next));
    }
}

void RadioNode::answer(ByteVec frame) {
    std::vector<ByteVec> air;
    auto replies = radio_.handle_command(frame, air);
    for (const auto& r : replies) {
        // The noise goes in front of each reply as raw bytes without framing, so a client has to
        // find the frame behind it.
        if (faults_.noisy) send_raw(mc::to_vec("[DBG] noise on the serial line\r\n"));
        send_frame(r);
    }
    for (const auto& pkt : air) core_.transmit(radio_.id(), pkt);
}

void RadioNode::send_frame(const ByteVec& frame) {
    ByteVec wire;
    try {
        // Adds the stream framing that TCP and the terminal need; Bluetooth gets the bare frame,
        // as a notification marks its own limits. If encoding fails, no endpoint gets the frame.
        wire = mc::encode_radio_frame(frame);
    } catch (const std::exception& e) {
        core_.log("[" + radio_.id() + "] cannot send frame: " + e.what());
        return;
    }
    // Collects the endpoints reached for the trace line, for example "tcp+ble".
    std::string via;
    if (tcp_ && tcp_->connected()) {
        tcp_->send(wire);
        via = "tcp";
    }
    if (pty_ && pty_->connected()) {
        pty_->send(wire);
        via += via.empty() ? "pty" : "+pty";
    }
    if (ble_ && ble_->connected()) {
        ble_->notify(frame);
        via += via.empty() ? "ble" : "+ble";
    }
    if (core_.trace_tx())
        core_.log("[" + radio_.id() + "] tx " + (via.empty() ? "(no client)" : via) + ": " +
                  hex_spaced(frame));
}

void RadioNode::send_raw(const ByteVec& bytes) {
    if (tcp_ && tcp_->connected()) tcp_->send(bytes);
    if (pty_ && pty_->connected()) pty_->send(bytes);
    // Over the air there is no stream between frames: the bytes go out as one notification.
    if (ble_ && ble_->connected()) ble_->notify(bytes);
}

void RadioNode::drop() {
    if (tcp_) tcp_->drop();
    if (pty_) pty_->hangup();
    if (ble_) ble_->drop();
}

}  // namespace velkor::radiosim
