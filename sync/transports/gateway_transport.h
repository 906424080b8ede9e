// GatewayTransport: joins the radio mesh and the relay into one transport. A line this station
// sends goes to both buses; a line heard on one bus goes up to the application and out to the
// other bus, once: a seen map of line identities stops two gateways on one event from bouncing
// a line between radio and relay. Heartbeat identities expire after HB_TTL, since a heartbeat
// is a snapshot sent again; the others stay until the map's bound forces a clean-out.
//
// A line from the relay counts as crossed to the radio only once the radio side took it
// (Transport::offer); while the radio has no link the gateway holds such lines in its own queue,
// at most HELD_MAX, the oldest dropped first, and sends them in order once the radio takes
// sends again (after its transport reconnected, or the application started it again).
//
// Threads: the mesh handler runs on the radio transport's receive thread, the relay handler on
// the relay transport's poller thread, send() on the caller's thread; all three may run at
// once, so the gateway's receive callback is called from two threads and the application must
// serialise its own handling. The gateway's own retry thread, started by start(), only offers
// held lines to the radio side again, once a second while any are held. The seen lock guards
// the seen map only and is never held while sending or calling back; the held lock guards the
// held queue, and one drain at a time hands held lines to the radio so that they keep their
// order. last_error() may be read from any thread. The destructor stops both buses (when this
// gateway started them), so that no callback runs into a gateway that is gone.
//
// The radio's own features (channels, routing-capture switches) pass through to the mesh
// transport when it has them (RadioFeatures); anything else of the radio is reached through
// mesh().
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sync/radio_features.h"
#include "sync/sync_clock.h"
#include "sync/transport.h"

namespace velkor {

class GatewayTransport : public Transport, public RadioFeatures {
public:
    static constexpr std::size_t SEEN_MAX = 20000;
    static constexpr double HB_TTL = 60.0;
    // Relay lines held for a radio side that is down, and how often they are offered again.
    static constexpr std::size_t HELD_MAX = 1000;
    static constexpr double HELD_RETRY = 1.0;

    // Both transports must outlive the gateway; neither is started yet.
    GatewayTransport(Transport& cell, Transport& mesh, SyncClock clock = SyncClock::system());
    ~GatewayTransport() override;

    // Wires both receive handlers, starts the mesh transport, then the relay transport. A
    // failure of either reaches the caller, with both sides stopped and unwired again; when the
    // mesh fails the relay is not started.
    void start() override;
    // Marks the line as crossed, then sends it on the mesh and on the relay; a failure on one
    // bus is recorded and the other still gets the line. An empty text is ignored.
    void send(const std::string& text) override;
    // Stops the relay transport, then the mesh transport, ignoring failures; held relay lines
    // are dropped.
    void stop() override;
    bool wants_heartbeat() const override { return true; }

    // The relay side's counts (0 / false when the relay side has none of these).
    int station_count() const;
    bool online() const;
    std::string last_error() const;

    // True when the line has not crossed before (and marks it crossed).
    bool first_time(const std::string& line);
    std::size_t seen_size() const;
    // Relay lines waiting for the radio side.
    std::size_t held() const;

    Transport& cell() { return cell_; }
    Transport& mesh() { return mesh_; }

    // Radio features of the mesh side; without them: no channels, no capture, no-ops.
    const ChannelList& channels() const override;
    bool route_capturing() const override;
    void route_resume() override;
    void route_pause() override;

private:
    void on_bus_line(const std::string& line, Transport& other);
    // Queues a relay line for the radio side and hands over what the radio takes.
    void hold_for_mesh(const std::string& line);
    // Offers held lines, oldest first, until the radio refuses one or none is left.
    void drain_held();
    void retry_loop();
    void end_retry();
    void unwire();
    void set_last_error(std::string text);
    void record_failure(const std::string& what, Transport& t, const std::exception& e);
    const RadioFeatures* mesh_features() const;

    Transport& cell_;
    Transport& mesh_;
    SyncClock clock_;

    mutable std::mutex seen_mutex_;
    std::unordered_map<std::string, double> seen_;  // identity -> expiry (infinity: for good)

    mutable std::mutex error_mutex_;
    std::string last_error_;

    struct Held {
        std::uint64_t number;
        std::string line;
    };
    mutable std::mutex held_mutex_;
    std::condition_variable held_cv_;  // wakes the retry thread
    std::deque<Held> held_;
    std::uint64_t next_held_ = 0;
    bool radio_down_ = false;  // the radio refused the last line offered
    bool retry_ending_ = false;
    std::mutex drain_mutex_;  // one drain at a time
    std::thread retry_;
    bool started_ = false;  // start() and stop() run on the application's thread
};

// The kind name of a transport's class, e.g. "CellTransport", for log lines.
std::string transport_kind_name(const Transport& t);

}  // namespace velkor
