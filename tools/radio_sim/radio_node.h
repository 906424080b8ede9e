// One simulated radio with its TCP and terminal endpoints and the operator's
// fault switches: frames from clients in, answers and pushes out. Used on the
// simulator's io_context thread only.
#pragma once

#include <asio.hpp>
#include <deque>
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

// A radio with its TCP and terminal endpoints.
class RadioNode {
public:
    RadioNode(SimCore& core, const RadioConfig& cfg);
    ~RadioNode();

    Radio& radio() { return radio_; }
    const Radio& radio() const { return radio_; }
    Faults& faults() { return faults_; }
    TcpEndpoint* tcp() { return tcp_.get(); }
    PtyEndpoint* pty() { return pty_.get(); }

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
    // The firmware handles one command at a time in its main loop: while a
    // slow flash write runs, later commands wait here in order.
    bool writing_flash_ = false;
    std::deque<ByteVec> backlog_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

std::string hex_spaced(meshcore::ByteSpan b);

}  // namespace velkor::radiosim
