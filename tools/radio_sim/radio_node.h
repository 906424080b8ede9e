// One simulated radio with its TCP and terminal endpoints and the operator's
// fault switches: frames from clients in, answers and pushes out. Used on the
// simulator's io_context thread only.
#pragma once

#include <asio.hpp>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "tools/radio_sim/pty_endpoint.h"
#include "tools/radio_sim/sim_config.h"
#include "tools/radio_sim/sim_radio.h"
#include "tools/radio_sim/tcp_endpoint.h"

namespace velkor::radiosim {

class SimCore;

// Per-radio faults switched on by the operator.
struct Faults {
    bool mute = false;   // frames are read and printed, never answered
    int delay_ms = 0;    // every answer waits this long
    int flash_ms = 0;    // a flash write keeps the radio busy this long
    bool noisy = false;  // garbage bytes before every answer
};

// A radio's Bluetooth LE side. It is served by a stand-in for the Bluetooth daemon that runs on
// a thread of its own; frames it receives reach the radio through the factory's `on_frame`,
// which may be called from that thread.
// Threads: every member is called on the simulator's io thread; after stop() the endpoint
// calls `on_frame` no more.
class BleEndpoint {
public:
    virtual ~BleEndpoint() = default;
    // "AA:BB:CC:DD:EE:FF"
    virtual std::string address() const = 0;
    virtual bool connected() const = 0;
    // One notification.
    virtual void notify(const ByteVec& frame) = 0;
    // The radio ends the connection.
    virtual void drop() = 0;
    // The radio refuses to pair.
    virtual void set_pairing_refused(bool on) = 0;
    // The pairing under way is given up on the daemon's side (the radio's own time-out, say):
    // the agent asked for the passkey is told to cancel its question.
    virtual void cancel_pairing() = 0;
    virtual void stop() = 0;
};

// `on_frame` and `log` may be called from the stand-in's thread.
using BleEndpointFactory = std::function<std::unique_ptr<BleEndpoint>(
    const RadioConfig& cfg, std::function<void(ByteVec)> on_frame, std::function<void(std::string)> log)>;

// A radio with its TCP, terminal and Bluetooth endpoints.
class RadioNode {
public:
    RadioNode(SimCore& core, const RadioConfig& cfg);
    ~RadioNode();

    Radio& radio() { return radio_; }
    const Radio& radio() const { return radio_; }
    Faults& faults() { return faults_; }
    TcpEndpoint* tcp() { return tcp_.get(); }
    PtyEndpoint* pty() { return pty_.get(); }
    BleEndpoint* ble() { return ble_.get(); }

    void on_client_frame(ByteVec frame, const std::string& via);
    // Writes one frame to every open endpoint.
    void send_frame(const ByteVec& frame);
    // Writes raw bytes, outside any frame, to every open endpoint.
    void send_raw(const ByteVec& bytes);
    void drop();
    void stop();

private:
    void serve(ByteVec frame);
    void answer(ByteVec frame);
    void flash_done();

    SimCore& core_;
    Radio radio_;
    Faults faults_;
    std::unique_ptr<TcpEndpoint> tcp_;
    std::unique_ptr<PtyEndpoint> pty_;
    std::unique_ptr<BleEndpoint> ble_;
    // The firmware handles one command at a time in its main loop: while a
    // slow flash write runs, later commands wait here in order.
    bool writing_flash_ = false;
    std::deque<ByteVec> backlog_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

std::string hex_spaced(meshcore::ByteSpan b);

}  // namespace velkor::radiosim
