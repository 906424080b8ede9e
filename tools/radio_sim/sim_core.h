// The simulated mesh as it lives on the io_context thread: the radios, the
// repeaters, and the air between them. Everything here is used from that one
// thread only.
#pragma once

#include <asio.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/radio_sim/radio_node.h"
#include "tools/radio_sim/sim_config.h"
#include "tools/radio_sim/sim_radio.h"

namespace velkor::radiosim {

struct Repeater {
    std::string id;
    std::uint8_t hash = 0;
    std::vector<std::string> hears;
    std::set<std::string> seen;          // packet hashes already repeated
    std::deque<std::string> seen_order;  // oldest first, to keep the table bounded
};

class SimCore {
public:
    using LogSink = std::function<void(const std::string&)>;

    // Opens every listener and terminal; throws on failure.
    SimCore(asio::io_context& io, const SimConfig& cfg, LogSink log, BleEndpointFactory ble = {});
    ~SimCore();

    asio::io_context& io() { return io_; }
    const SimConfig& config() const { return cfg_; }
    void log(const std::string& line) { log_(line); }
    bool trace_tx() const { return trace_tx_; }
    const BleEndpointFactory& ble_factory() const { return ble_; }
    void set_trace_tx(bool on) { trace_tx_ = on; }

    RadioNode* radio(const std::string& id);
    const std::vector<std::unique_ptr<RadioNode>>& radios() const { return radios_; }
    std::vector<Repeater>& repeaters() { return repeaters_; }

    // Puts a packet on the air from node `from` (a radio, a repeater, or an
    // outside station). Nodes that hear `from` receive it after the air time;
    // with `only_to` set, only those nodes do.
    void transmit(const std::string& from, const ByteVec& raw, const std::vector<std::string>& only_to = {});

    // A channel key by description: "key:<32 hex>", a channel name configured
    // on any radio (first slot of the first radio that has it), "#name" (the
    // hashtag key) or "Public" (the well-known key).
    // Throws std::invalid_argument.
    Secret resolve_channel(const std::string& def) const;

    // How loudly `to` hears `from` from now on ("*": every radio).
    void set_link(LinkSignal link);
    const std::vector<LinkSignal>& links() const { return links_; }

    // Outside traffic. A path makes the message look as if repeaters had
    // already carried it (one byte per hop).
    void inject_channel_text(const Secret& secret, const std::string& station, const std::string& text,
                             std::uint32_t timestamp, const std::vector<std::string>& only_to = {},
                             const ByteVec& path = {});
    void inject_advert(const std::string& station, bool flood, const std::vector<std::string>& only_to = {});
    void inject_raw(const ByteVec& raw, const std::vector<std::string>& only_to = {});
    // A direct message from `station` (a radio of the simulation or an outside
    // name) that reached radio `to`.
    void inject_direct(const std::string& to, const std::string& station, const std::string& text,
                       std::uint32_t timestamp);

    void stop();

private:
    void deliver(const std::string& from, const ByteVec& raw, const std::string& to);
    bool hears(const std::vector<std::string>& list, const std::string& from) const;
    std::string describe(const ByteVec& raw) const;

    asio::io_context& io_;
    SimConfig cfg_;
    LogSink log_;
    BleEndpointFactory ble_;
    bool trace_tx_;
    std::vector<std::unique_ptr<RadioNode>> radios_;
    std::vector<Repeater> repeaters_;
    std::vector<LinkSignal> links_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velkor::radiosim
