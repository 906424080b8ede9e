#include "radio/mesh_link.h"

#include <unicode/unistr.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <chrono>
#include <future>

#include "common/repr.h"
#include "common/scope_exit.h"
#include "common/unicode.h"
#include "radio/loss_reason.h"
#include "radio/meshcore/blocking_client.h"
#include "radio/meshcore/codes.h"
#include "radio/meshcore/secret_mask.h"
#include "sync/meshcore/error_text.h"

namespace velkor {

using meshcore::Event;
using meshcore::EventType;

namespace {

constexpr auto kPingWait = std::chrono::milliseconds(static_cast<int>(VelkorTransport::PING_TIMEOUT * 1000));
// A rename ends by itself within the client's command time-outs (the write, then the identity
// checks); this only keeps a wedged loop from holding the caller for ever.
constexpr auto kRenameWait = std::chrono::seconds(90);
// How often a caller waiting on the loop looks whether the link has been stopped.
constexpr auto kStopPoll = std::chrono::milliseconds(20);
// Identity reads after a rename the radio did not answer in time; each waits as long as the
// write itself was given, as the radio may still be writing.
constexpr int kNameChecks = 3;

std::string lower(std::string_view s) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
        .toLower()
        .toUTF8String(out);
    return out;
}

double system_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The reply's kind name in upper case ("" for none) and its reason ("" unless a record holds one).
std::string reason_of(const Value& payload) {
    const Value* r = payload.get("reason");
    return r && r->is_text() ? r->as_text() : std::string();
}

bool no_answer(const Event& reply) {
    if (!reply.is_error()) return false;
    const std::string reason = reply.payload.is_record() ? reason_of(reply.payload) : std::string();
    return reason == "timeout" || reason == "no_event_received";
}

std::string self_name(const meshcore::CompanionClient& c) {
    if (const auto& info = c.self_info())
        if (const Value* n = info->find("name"); n && n->is_text()) return n->as_text();
    return {};
}

}  // namespace

template <class T>
T VelkorTransport::on_loop(std::function<asio::awaitable<T>()> op, std::chrono::milliseconds wait) const {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    asio::co_spawn(loop_executor(), std::move(op), [promise](std::exception_ptr e, T value) {
        if (e)
            promise->set_exception(e);
        else
            promise->set_value(std::move(value));
    });
    // A stopped loop never finishes what it was given: the stop ends the wait instead.
    const auto end = std::chrono::steady_clock::now() + wait;
    while (future.wait_for(kStopPoll) != std::future_status::ready) {
        if (stop_requested()) throw meshcore::RadioError("link stopped");
        if (std::chrono::steady_clock::now() >= end)
            throw meshcore::RadioTimeout("radio call did not finish within " + std::to_string(wait.count()) +
                                         " ms");
    }
    return future.get();
}

void VelkorTransport::on_loop_sync(std::function<void()> fn, std::chrono::milliseconds wait) const {
    on_loop<bool>(
        [fn = std::move(fn)]() -> asio::awaitable<bool> {
            fn();
            co_return true;
        },
        wait);
}

std::string utf8_cut(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return std::string(text);
    std::size_t end = max_bytes;
    // Back up over continuation bytes to the start of the character that does not fit.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end));
}

VelkorTransport::VelkorTransport(NetLinkCallbacks callbacks, MeshCoreParams params,
                                 std::function<double()> wall_clock)
    : MeshCoreTransport(std::move(params)),
      cb_(std::move(callbacks)),
      wall_clock_(wall_clock ? std::move(wall_clock) : std::function<double()>(system_seconds)) {}

VelkorTransport::~VelkorTransport() {
    // Before the members go: no radio event may reach this object any more.
    stop();
}

std::string VelkorTransport::node_name() const {
    std::lock_guard lock(names_mu_);
    return node_name_;
}

std::string VelkorTransport::channel_label() const {
    std::lock_guard lock(names_mu_);
    return channel_label_;
}

void VelkorTransport::set_node_name(std::string name) {
    std::lock_guard lock(names_mu_);
    node_name_ = std::move(name);
}

void VelkorTransport::diag(const std::string& line) const {
    if (!cb_.on_diag) return;
    try {
        cb_.on_diag(line);
    } catch (...) {
    }
}

bool VelkorTransport::usable() const {
    return !lost_ && connection() && has_loop() && loop_running();
}

// ---- start ---------------------------------------------------------------------------------

void VelkorTransport::start() {
    MeshCoreTransport::start();

    std::string name;
    try {
        auto c = connection();
        auto info = std::make_shared<std::string>();
        on_loop_sync([c, info] { *info = self_name(*c); }, kPingWait);
        name = trim(*info);
    } catch (...) {
        name.clear();
    }
    if (stop_requested()) throw meshcore::RadioError("connect cancelled");
    set_node_name(name);

    const ChannelList& chans = channels();
    if (!channel_problem().empty() && !channel_name().empty()) {
        const std::string wanted = lower(channel_name());
        for (const auto& [slot, slot_name] : chans) {
            if (lower(trim(slot_name)) == wanted) {
                set_channel(slot);
                set_channel_problem("");
                break;
            }
        }
    }
    auto name_of = [&chans](int slot) -> std::optional<std::string> {
        for (const auto& [s, n] : chans)
            if (s == slot) return n;
        return std::nullopt;
    };
    if (!channel_problem().empty()) {
        std::string instead;
        if (auto n = name_of(channel())) instead = " - using '" + *n + "' instead";
        std::string has;
        for (const auto& [slot, slot_name] : chans) has += (has.empty() ? "" : ", ") + slot_name;
        set_channel_problem("Channel '" + channel_name() + "' is not on this radio" + instead +
                            ".  Radio has: " + (has.empty() ? std::string("none") : has));
    }
    {
        std::lock_guard lock(names_mu_);
        channel_label_ = name_of(channel()).value_or("slot " + std::to_string(channel()));
    }

    watch_disconnect();
    try {
        on_loop_sync(
            [this, c = connection()] {
                c->set_answer_watch([this](bool answering) { answering_changed(answering); });
                c->subscribe(EventType::MESSAGES_WAITING, [this](const Event&) { fetch_queue(); });
                // Every queued message the radio hands over is taken as it arrives, whether its
                // read still waits for it or has given up on it (a reply later than the command
                // time-out): the radio has let go of it either way, so this is its only copy.
                auto queued = [this](const Event& ev) { take_queued(ev); };
                c->subscribe(EventType::CHANNEL_MSG_RECV, queued);
                c->subscribe(EventType::CONTACT_MSG_RECV, queued);
                backlog_ = true;
                fetch_queue();
            },
            kPingWait);
    } catch (const std::exception& e) {
        diag("message queue not read: " + error_description(e));
    }

    List printed;
    for (const auto& [slot, slot_name] : chans)
        printed.push_back(make_group({Value(slot), Value(slot_name)}));
    diag("connected: node=" + repr_text(node_name()) + " channel=" + repr_text(channel_label()) + " (slot " +
         std::to_string(channel()) + ")  radio channels=" + repr(Value(printed)));
}

void VelkorTransport::watch_disconnect() {
    try {
        auto c = connection();
        if (!c) throw meshcore::RadioError("no radio connection");
        on_loop_sync(
            [this, c] {
                c->subscribe(EventType::DISCONNECTED, [this](const Event& ev) {
                    std::string code;
                    try {
                        if (ev.payload.is_record()) code = reason_of(ev.payload);
                    } catch (...) {
                        code.clear();
                    }
                    // The client's code stays in the debug lines; the operator reads what it means.
                    diag("connection ended (" + (code.empty() ? std::string("no reason") : code) + ")");
                    mark_lost(loss_reason(code));
                });
                // A drop between the end of the connect and this subscription sent its event
                // to nobody.
                if (!c->is_connected()) {
                    diag("connection ended before the watch began");
                    mark_lost(loss_reason(""));
                }
            },
            kPingWait);
    } catch (const std::exception& e) {
        diag("disconnect watch not available: " + error_description(e));
    }
}

void VelkorTransport::mark_lost(const std::string& reason) {
    if (lost_.exchange(true)) return;
    diag((stop_requested() ? "closed: " : "LOST: ") + reason);
    if (!cb_.on_lost) return;
    try {
        cb_.on_lost(reason);
    } catch (...) {
    }
}

void VelkorTransport::answering_changed(bool answering) {
    if (lost_) return;
    diag(answering ? "the radio answers again" : "the radio is not answering");
    if (!cb_.on_answering) return;
    try {
        cb_.on_answering(answering);
    } catch (...) {
    }
}

// ---- ping and rename -----------------------------------------------------------------------

bool VelkorTransport::ping() {
    if (!usable()) return false;
    auto c = connection();
    Event reply;
    try {
        reply = on_loop<Event>([c]() { return c->get_bat(); }, kPingWait);
    } catch (const std::exception& e) {
        diag("ping failed: " + error_description(e));
        return false;
    }
    const std::string kind(reply.name());
    const Value payload = reply.payload.is_none() ? Value(Record{}) : reply.payload;
    const std::string reason = payload.is_record() ? reason_of(payload) : std::string();
    if (reply.is_error() && (reason == "timeout" || reason == "no_event_received")) {
        diag("ping: no answer (" + reason + ")");
        return false;
    }
    if (raw_debug_) diag("ping ok: " + kind + " " + repr(meshcore::mask_secrets(payload)));
    return true;
}

std::pair<bool, std::string> VelkorTransport::set_name(const std::string& wanted) {
    const std::string name = utf8_cut(trim(wanted), MAX_NODE_NAME_BYTES);
    if (name.empty()) return {false, "no name given"};
    if (!usable()) return {false, "not connected"};
    auto c = connection();
    try {
        return on_loop<std::pair<bool, std::string>>([this, c, name]() { return rename_on_loop(c, name); },
                                                     kRenameWait);
    } catch (const std::exception& e) {
        return {false, "rename failed: " + error_description(e)};
    }
}

// The whole rename runs on the loop, so that the name follows the radio's answer whenever it
// comes: a radio writing its flash answers late, and the client's own time-out ends the command
// before it does.
asio::awaitable<std::pair<bool, std::string>> VelkorTransport::rename_on_loop(
    std::shared_ptr<meshcore::CompanionClient> c, std::string name) {
    const Event reply = co_await c->set_name(name);
    if (reply.is_error() && !no_answer(reply))
        co_return std::pair<bool, std::string>{
            false, "radio refused the rename (" + repr(meshcore::mask_secrets(reply.payload)) + ")"};
    if (no_answer(reply)) {
        // The radio's own word on its name decides, once it answers again. A radio slow to
        // write its flash answers nothing until the write is done, and the usual short wait
        // for a reply would give up on it first. The probe each check sends ahead of it
        // counts towards the commands a silent radio may leave unanswered, so the checks wait
        // longer rather than come more often.
        const double usual = c->command_timeout();
        c->set_command_timeout(std::max(usual, c->timeout_for(meshcore::cmd::kSetAdvertName)));
        ScopeExit restore([c, usual] { c->set_command_timeout(usual); });
        bool heard = false;
        for (int i = 0; i < kNameChecks && !heard && c->is_connected(); ++i)
            heard = (co_await c->send_appstart()).type == EventType::SELF_INFO;
        const std::string reported = heard ? trim(self_name(*c)) : std::string();
        if (!heard || reported != name) {
            if (!reported.empty()) set_node_name(reported);
            co_return std::pair<bool, std::string>{false, "rename failed: " + repr(reply.payload)};
        }
    }
    // The name as the radio keeps it, when the client learnt it; else the one we sent.
    std::string taken = self_name(*c);
    if (taken.empty()) taken = name;
    set_node_name(taken);
    diag("radio renamed to " + repr_text(taken));
    // Nearby radios learn the new name from a zero-hop advert; the caller does not wait for it.
    asio::co_spawn(
        loop_executor(),
        [this, c]() -> asio::awaitable<void> {
            const Event advert = co_await c->send_advert(false);
            if (advert.is_error()) diag("advert after rename failed: " + repr(advert.payload));
        },
        asio::detached);
    co_return std::pair<bool, std::string>{true, taken};
}

// ---- receiving -----------------------------------------------------------------------------

std::pair<std::string, std::string> VelkorTransport::split(std::string_view text) {
    const std::size_t pos = text.find(": ");
    if (pos != std::string_view::npos) {
        const std::size_t chars = char_count(text.substr(0, pos));
        if (chars >= 1 && chars <= MAX_NAME) return {trim(text.substr(0, pos)), trim(text.substr(pos + 2))};
    }
    return {"", trim(text)};
}

void VelkorTransport::on_rxlog(const Event& event) {
    const Value payload = rxlog_payload(event);
    if (capture().has_path()) capture().rx(payload);
    if (raw_debug_) diag("RX-RAW " + repr(meshcore::mask_secrets(payload)));
    if (event.channel_text) take_channel_text(*event.channel_text, false);
}

void VelkorTransport::fetch_queue() {
    if (fetching_) {
        fetch_again_ = true;
        return;
    }
    auto c = connection();
    if (!c || lost_) return;
    fetching_ = true;
    asio::co_spawn(loop_executor(), drain_queue(std::move(c)), asio::detached);
}

asio::awaitable<void> VelkorTransport::drain_queue(std::shared_ptr<meshcore::CompanionClient> c) {
    // More than the largest queue a radio keeps: a radio that never says "no more" cannot hold
    // the reader for ever.
    constexpr int kMaxPerRead = 512;
    do {
        fetch_again_ = false;
        for (int n = 0; n < kMaxPerRead && !lost_ && c->is_connected(); ++n) {
            Event ev;
            try {
                ev = co_await c->get_msg();
            } catch (const std::exception& e) {
                diag("message queue read failed: " + error_description(e));
                break;
            }
            if (ev.type == EventType::NO_MORE_MSGS) {
                backlog_ = false;
                break;
            }
            // A reply too slow for the command's time-out (a slow link, or pushes queued ahead
            // of it) still comes and is taken then; the messages behind it are still queued, so
            // the reading goes on.
            if (no_answer(ev)) {
                diag("message queue read: no answer in time; reading on");
                continue;
            }
            if (ev.is_error()) {
                diag("message queue read failed: " + repr(ev.payload));
                break;
            }
            // The message itself was taken as it arrived (see start).
        }
    } while (fetch_again_ && !lost_);
    fetching_ = false;
}

void VelkorTransport::take_queued(const Event& ev) {
    if (ev.channel_text) {
        take_channel_text(*ev.channel_text, backlog_);
    } else if (ev.direct_text) {
        const auto& d = *ev.direct_text;
        // The radio queues each copy it receives of a direct message (the sender repeats one
        // that was not acknowledged), and a late reply may bring one the queue also gives.
        if (!directs_.first_time({d.pubkey_prefix, d.text, d.sender_timestamp})) {
            if (raw_debug_) diag("skip (repeat copy): DIRECT from " + d.pubkey_prefix + ": " + d.text);
            return;
        }
        diag("DIRECT from " + d.pubkey_prefix + ": " + d.text);
        if (cb_.on_message)
            cb_.on_message(NetMessage{.sender = d.pubkey_prefix,
                                      .text = d.text,
                                      .direct = true,
                                      .earlier = backlog_,
                                      .sender_timestamp = d.sender_timestamp});
    }
}

void VelkorTransport::take_channel_text(const meshcore::ChannelText& m, bool earlier) {
    const std::string& text = m.text;
    if (trim(text).empty()) return;

    if (m.chan_name && !trim(*m.chan_name).empty()) {
        if (lower(trim(*m.chan_name)) != lower(trim(channel_label()))) {
            diag("skip (channel " + *m.chan_name + "): " + text);
            return;
        }
    } else if (m.channel_idx && *m.channel_idx != channel()) {
        diag("skip (slot " + std::to_string(*m.channel_idx) + "): " + text);
        return;
    }

    auto [sender, body] = split(text);
    if (body.empty()) return;

    const std::string me = node_name();
    if (!sender.empty() && !me.empty() && sender == me) {
        if (raw_debug_) diag("skip (own echo): " + text);
        // Never shown or played; only who sent it on is told. A copy from the queue or without
        // a path names no repeater.
        if (cb_.on_own_copy && !m.path.empty())
            cb_.on_own_copy(OwnCopy{m.msg_hash, m.path, m.path_hash_size, m.snr, m.rssi});
        return;
    }
    // Copies of one transmission share the sender's timestamp; a new transmission of the same
    // text carries a new one and is heard again.
    const double now = wall_clock_();
    if (repeats_.heard({sender, body, m.sender_timestamp}, now)) {
        if (raw_debug_) diag("skip (repeat copy): " + text);
        return;
    }
    repeats_.prune(now);

    const std::string chan = m.chan_name && !m.chan_name->empty() ? *m.chan_name
                             : m.channel_idx                      ? channel_label()
                                                                  : std::string("?");
    diag("RX " + chan + "  snr=" + (m.snr ? repr_real(*m.snr) : std::string("?")) +
         " hops=" + (m.hops ? std::to_string(*m.hops) : std::string("?")) + "  " + text);
    if (cb_.on_message)
        cb_.on_message(NetMessage{.sender = sender.empty() ? "?" : sender,
                                  .text = body,
                                  .earlier = earlier,
                                  .sender_timestamp = m.sender_timestamp,
                                  .msg_hash = m.msg_hash,
                                  .hops = m.hops,
                                  .snr = m.snr,
                                  .rssi = m.rssi});
}

}  // namespace velkor
