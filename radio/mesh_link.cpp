#include "radio/mesh_link.h"

#include <unicode/unistr.h>

#include <chrono>

#include "common/repr.h"
#include "common/unicode.h"
#include "radio/meshcore/blocking_client.h"
#include "sync/error_text.h"

namespace velkor {

using meshcore::Event;
using meshcore::EventType;

namespace {

constexpr auto kPingWait = std::chrono::milliseconds(static_cast<int>(VelkorTransport::PING_TIMEOUT * 1000));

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

// A value as a diagnostic shows it with %s: a text as itself, anything else in printed form.
std::string str_of(const Value* v) {
    if (!v || v->is_none()) return "?";
    if (v->is_text()) return v->as_text().empty() ? "?" : v->as_text();
    return repr(*v);
}

// The reply's kind name in upper case ("" for none) and its reason ("" unless a record holds one).
std::string reason_of(const Value& payload) {
    const Value* r = payload.get("reason");
    return r && r->is_text() ? r->as_text() : std::string();
}

}  // namespace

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
        auto info = std::make_shared<std::optional<Record>>();
        meshcore::run_on_loop_sync(
            loop_executor(), [c, info] { *info = c->self_info(); }, kPingWait);
        if (*info) {
            if (const Value* n = (*info)->find("name"); n && n->is_text()) name = trim(n->as_text());
        }
    } catch (...) {
        name.clear();
    }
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
        meshcore::run_on_loop_sync(
            loop_executor(),
            [this, c] {
                c->subscribe(EventType::DISCONNECTED, [this](const Event& ev) {
                    std::string reason;
                    try {
                        if (ev.payload.is_record()) reason = reason_of(ev.payload);
                    } catch (...) {
                        reason.clear();
                    }
                    mark_lost("radio disconnected (" + (reason.empty() ? std::string("no reason") : reason) +
                              ")");
                });
            },
            kPingWait);
    } catch (const std::exception& e) {
        diag("disconnect watch not available: " + error_description(e));
    }
}

void VelkorTransport::mark_lost(const std::string& reason) {
    if (lost_.exchange(true)) return;
    diag("LOST: " + reason);
    if (!cb_.on_lost) return;
    try {
        cb_.on_lost(reason);
    } catch (...) {
    }
}

// ---- ping and rename -----------------------------------------------------------------------

bool VelkorTransport::ping() {
    if (!usable()) return false;
    auto c = connection();
    Event reply;
    try {
        reply = meshcore::run_on_loop<Event>(
            loop_executor(), [c]() { return c->get_bat(); }, kPingWait);
    } catch (const std::exception& e) {
        diag("ping failed: " + error_description(e));
        return false;
    }
    const std::string kind(reply.name());
    const Value payload = reply.payload.is_none() ? Value(Record{}) : reply.payload;
    const std::string reason = payload.is_record() ? reason_of(payload) : std::string();
    if (to_upper(kind).find("ERROR") != std::string::npos &&
        (reason == "timeout" || reason == "no_event_received")) {
        diag("ping: no answer (" + reason + ")");
        return false;
    }
    if (raw_debug_) diag("ping ok: " + kind + " " + repr(payload));
    return true;
}

std::pair<bool, std::string> VelkorTransport::set_name(const std::string& wanted) {
    const std::string name = utf8_cut(trim(wanted), MAX_NODE_NAME_BYTES);
    if (name.empty()) return {false, "no name given"};
    if (!usable()) return {false, "not connected"};
    auto c = connection();
    Event reply;
    try {
        reply = meshcore::run_on_loop<Event>(
            loop_executor(), [c, name]() { return c->set_name(name); }, kPingWait);
    } catch (const std::exception& e) {
        return {false, "rename failed: " + error_description(e)};
    }
    if (to_upper(reply.name()).find("ERROR") != std::string::npos)
        return {false, "radio refused the rename (" + repr(reply.payload) + ")"};

    // The name as the radio keeps it, when the client learnt it; else the one we sent.
    std::string taken = name;
    try {
        auto info = std::make_shared<std::optional<Record>>();
        meshcore::run_on_loop_sync(
            loop_executor(), [c, info] { *info = c->self_info(); }, kPingWait);
        if (*info)
            if (const Value* n = (*info)->find("name"); n && n->is_text() && !n->as_text().empty())
                taken = n->as_text();
    } catch (...) {
    }
    set_node_name(taken);

    try {
        Event advert = meshcore::run_on_loop<Event>(
            loop_executor(), [c]() { return c->send_advert(false); }, kPingWait);
        (void)advert;
    } catch (const std::exception& e) {
        diag("advert after rename failed: " + error_description(e));
    }
    diag("radio renamed to " + repr_text(taken));
    return {true, taken};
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
    if (raw_debug_) diag("RX-RAW " + repr(payload));
    if (!payload.is_record()) return;
    const Value* m = payload.get("message");
    if (!m || !m->is_text() || trim(m->as_text()).empty()) return;
    const std::string& text = m->as_text();

    const Value* chan_name = payload.get("chan_name");
    if (chan_name && chan_name->is_text() && !trim(chan_name->as_text()).empty()) {
        if (lower(trim(chan_name->as_text())) != lower(trim(channel_label()))) {
            diag("skip (channel " + chan_name->as_text() + "): " + text);
            return;
        }
    } else {
        for (auto field : {"channel_idx", "chan_idx", "channel_index"}) {
            const Value* idx = payload.get(field);
            if (!idx || !idx->is_int()) continue;
            if (idx->as_int() != channel()) {
                diag("skip (slot " + std::to_string(idx->as_int()) + "): " + text);
                return;
            }
            break;
        }
    }

    auto [sender, body] = split(text);
    if (body.empty()) return;

    const std::string me = node_name();
    if (!sender.empty() && !me.empty() && sender == me) {
        if (raw_debug_) diag("skip (own echo): " + text);
        return;
    }
    const double now = wall_clock_();
    if (repeats_.heard(sender, body, now)) {
        if (raw_debug_) diag("skip (repeat copy): " + text);
        return;
    }
    repeats_.prune(now);

    diag("RX " +
         (chan_name && chan_name->is_text() && !chan_name->as_text().empty() ? chan_name->as_text() : "?") +
         "  snr=" + str_of(payload.get("snr")) + " hops=" + str_of(payload.get("path_len")) + "  " + text);
    if (cb_.on_message) cb_.on_message(sender.empty() ? "?" : sender, body);
}

}  // namespace velkor
