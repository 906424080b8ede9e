/*
 * Models the air shared by radios, repeaters and outside stations. A packet enters through
 * transmit, which chooses the hearers and starts a timer for the airtime; deliver then lets a
 * radio hear it and sends the resulting frames to its client, or lets a repeater extend the path
 * and call transmit again. inject_direct bypasses the air and hands its message straight to one
 * radio. Nothing here takes a lock, so calls must come from the thread that runs the io_context.
 */
#include "tools/radio_sim/sim_core.h"

#include <ctime>
#include <stdexcept>

#include "radio/meshcore/channel_crypto.h"
#include "radio/meshcore/frame_codec.h"
#include "radio/meshcore/packet.h"
#include "tools/radio_sim/sim_identity.h"

namespace velkor::radiosim {

namespace mc = velkor::meshcore;

SimCore::SimCore(asio::io_context& io, const SimConfig& cfg, LogSink log, BleEndpointFactory ble)
    : io_(io),
      cfg_(cfg),
      log_(std::move(log)),
      ble_(std::move(ble)),
      trace_tx_(cfg.trace_tx),
      links_(cfg.links) {
    // Runs before any node is built, so a bad configuration throws without opening anything.
    // links_ is a separate copy, so later link changes leave cfg_ untouched.
    validate(cfg_);
    for (const auto& rc : cfg_.radios) radios_.push_back(std::make_unique<RadioNode>(*this, rc));
    for (const auto& rc : cfg_.repeaters) {
        Repeater r;
        r.id = rc.id;
        r.hash = rc.hash ? *rc.hash : Identity(rc.id).public_key()[0];
        r.hears = rc.hears;
        repeaters_.push_back(std::move(r));
    }
}

SimCore::~SimCore() {
    stop();
}

// The flag is shared with the pending timer handlers. Each holds its own reference to it, so it
// can be read even after the core is gone, and a handler that finds it false returns before
// touching the core.
void SimCore::stop() {
    *alive_ = false;
    for (auto& r : radios_) r->stop();
}

RadioNode* SimCore::radio(const std::string& id) {
    for (auto& r : radios_)
        if (r->radio().id() == id) return r.get();
    return nullptr;
}

bool SimCore::hears(const std::vector<std::string>& list, const std::string& from) const {
    if (list.empty()) return true;
    for (const auto& h : list)
        if (h == from) return true;
    return false;
}

// A packet that can't be parsed is described by its size and the parse error, so raw injections
// can be logged as well.
std::string SimCore::describe(const ByteVec& raw) const {
    auto parsed = mc::parse_packet(raw);
    if (!parsed.packet)
        return std::to_string(raw.size()) + " bytes (" + std::string(mc::packet_error_text(parsed.error)) +
               ")";
    const auto& p = *parsed.packet;
    return std::string(mc::payload_type_name(p.payload_type)) + " " +
           std::string(mc::route_type_name(p.route_type)) +
           " path=" + (p.path.empty() ? "-" : mc::to_hex(p.path)) + " " + std::to_string(raw.size()) +
           " bytes";
}

void SimCore::transmit(const std::string& from, const ByteVec& raw, const std::vector<std::string>& only_to) {
    log_("[air] " + from + " sends " + describe(raw));
    auto alive = alive_;
    std::vector<std::string> targets;
    // Outside stations are heard everywhere; nodes of the mesh by whoever hears them.
    bool outside = radio(from) == nullptr;
    for (const auto& r : repeaters_)
        if (r.id == from) outside = false;
    // No node hears itself. An explicit list of hearers replaces the nodes' own lists; without
    // one, an outside station reaches every node, and a mesh node reaches those whose list is
    // empty or names it.
    auto wanted = [&](const std::string& id, const std::vector<std::string>& node_hears) {
        if (id == from) return false;
        if (!only_to.empty()) return hears(only_to, id);
        return outside || hears(node_hears, from);
    };
    for (const auto& r : radios_)
        if (wanted(r->radio().id(), r->radio().hears())) targets.push_back(r->radio().id());
    for (const auto& r : repeaters_)
        if (wanted(r.id, r.hears)) targets.push_back(r.id);
    if (targets.empty()) return;
    auto timer = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(cfg_.airtime_ms));
    // The handler holds the timer, which would otherwise be destroyed, and so cancelled, on
    // leaving this function. Targets are kept as ids and looked up again on delivery.
    timer->async_wait([this, timer, alive, from, raw, targets](asio::error_code ec) {
        if (ec || !*alive) return;
        for (const auto& to : targets) {
            // Tested again for each target, in case the previous delivery stopped the core.
            if (!*alive) return;
            deliver(from, raw, to);
        }
    });
}

void SimCore::deliver(const std::string& from, const ByteVec& raw, const std::string& to) {
    if (auto* node = radio(to)) {
        auto& radio = node->radio();
        double snr = radio.snr();
        int rssi = radio.rssi();
        // Runs through to the end without a break, so the last matching entry wins, whether it
        // names this radio or "*".
        for (const auto& l : links_) {
            if (l.from == from && (l.to == "*" || l.to == to)) {
                snr = l.snr;
                rssi = l.rssi;
            }
        }
        for (const auto& f : radio.hear(raw, snr, rssi)) node->send_frame(f);
        return;
    }
    for (auto& rep : repeaters_) {
        if (rep.id != to) continue;
        auto parsed = mc::parse_packet(raw);
        if (!parsed.packet) return;
        auto p = *parsed.packet;
        auto h = mc::firmware_packet_hash(p);
        std::string key(h.begin(), h.end());
        // Each repeater handles a given packet hash once. The hash is recorded before the route is
        // tested, so packets that are not repeated take up a place too.
        if (!rep.seen.insert(key).second) return;
        rep.seen_order.push_back(key);
        // The set answers the lookup and the queue keeps the order of arrival. The 1025th hash
        // pushes out the oldest from both, so they must be changed together.
        if (rep.seen_order.size() > 1024) {
            rep.seen.erase(rep.seen_order.front());
            rep.seen_order.pop_front();
        }
        if (p.route_type != mc::route::kFlood && p.route_type != mc::route::kTransportFlood) return;
        // A hop adds hash_size bytes, so hops and bytes are limited separately: with 2-byte hashes
        // a 10-byte path grows to 12.
        if (p.hop_count() >= 63 || p.path.size() + p.hash_size > mc::kMaxPathBytes) return;
        auto pub = Identity(rep.id).public_key();
        // The first byte may be set in the configuration; further bytes come from the key. With
        // one-byte hashes the loop adds nothing.
        p.path.push_back(rep.hash);
        for (std::size_t i = 1; i < p.hash_size; ++i) p.path.push_back(pub[i]);
        ByteVec out = mc::build_packet(p);
        auto alive = alive_;
        auto timer =
            std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(cfg_.repeat_delay_ms));
        std::string id = rep.id;
        // The repeat goes through transmit and takes the airtime again. With the default 20 ms
        // airtime and 40 ms delay, it is heard 80 ms after the first transmission.
        timer->async_wait([this, timer, alive, id, out](asio::error_code ec) {
            if (ec || !*alive) return;
            transmit(id, out);
        });
        (void)from;
        return;
    }
}

Secret SimCore::resolve_channel(const std::string& def) const {
    // Unused slots have an empty name, so an empty definition would match one of them in the loop
    // below.
    if (def.empty()) throw std::invalid_argument("empty channel");
    if (def.rfind("key:", 0) == 0) return parse_secret(def.substr(4));
    // Configured names come before the hashtag and public rules, so a slot called "#test" with its
    // own key is used with that key. The first match in radio order wins.
    for (const auto& r : radios_)
        for (const auto& ch : r->radio().channels())
            if (ch.name == def) return ch.secret;
    if (def[0] == '#') return mc::hashtag_channel_secret(def);
    if (def == mc::kPublicChannelName) return mc::kPublicChannelSecret;
    throw std::invalid_argument("unknown channel '" + def +
                                "' (use a configured name, #name or key:<32 hex>)");
}

void SimCore::set_link(LinkSignal link) {
    for (auto& l : links_) {
        // Replaces an entry in place, so it keeps its rank in the search that deliver makes.
        if (l.from == link.from && l.to == link.to) {
            l = std::move(link);
            return;
        }
    }
    links_.push_back(std::move(link));
}

void SimCore::inject_channel_text(const Secret& secret, const std::string& station, const std::string& text,
                                  std::uint32_t timestamp, const std::vector<std::string>& only_to,
                                  const ByteVec& path) {
    mc::GroupText gt;
    gt.timestamp = timestamp ? timestamp : static_cast<std::uint32_t>(std::time(nullptr));
    gt.text = mc::compose_channel_text(station, text);
    mc::Packet p;
    p.route_type = mc::route::kFlood;
    p.payload_type = mc::payload_type::kGrpTxt;
    p.payload = mc::encrypt_group_text(secret, gt);
    p.path = path;
    transmit(station, mc::build_packet(p), only_to);
}

void SimCore::inject_advert(const std::string& station, bool flood, const std::vector<std::string>& only_to) {
    Identity who(station);
    transmit(station,
             build_advert_packet(who, static_cast<std::uint32_t>(std::time(nullptr)), station, flood),
             only_to);
}

void SimCore::inject_direct(const std::string& to, const std::string& station, const std::string& text,
                            std::uint32_t timestamp) {
    RadioNode* node = radio(to);
    if (!node) throw std::invalid_argument("no radio '" + to + "'");
    RadioNode* from = radio(station);
    // A station that is one of the radios sends with that radio's key; for another name an
    // identity is built from the name.
    const PublicKey key = from ? from->radio().identity().public_key() : Identity(station).public_key();
    const std::uint32_t ts = timestamp ? timestamp : static_cast<std::uint32_t>(std::time(nullptr));
    for (const auto& f : node->radio().receive_direct(key, ts, text)) node->send_frame(f);
}

void SimCore::inject_raw(const ByteVec& raw, const std::vector<std::string>& only_to) {
    // The sender name is a placeholder for an outside station; a link entry has to use the same
    // text to set its signal.
    transmit("(outside)", raw, only_to);
}

}  // namespace velkor::radiosim
