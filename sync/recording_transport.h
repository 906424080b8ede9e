// A transport that only records the lines handed to it, and lets a test or the self-test
// play lines in as if they had been heard.
#pragma once

#include <string>
#include <vector>

#include "sync/transport.h"

namespace velkor {

class RecordingTransport : public Transport {
public:
    explicit RecordingTransport(bool wants_heartbeat = true) : wants_heartbeat_(wants_heartbeat) {}

    void start() override { started = true; }
    void send(const std::string& text) override;
    void stop() override { started = false; }
    bool wants_heartbeat() const override { return wants_heartbeat_; }

    // Hands a line to the receive callback, as a real transport does when it hears one.
    void hear(const std::string& line) { deliver(line); }

    std::vector<std::string> sent;  // every line handed to send(), in order
    bool started = false;
    bool fail_sends = false;  // send() throws std::runtime_error while set

private:
    bool wants_heartbeat_;
};

}  // namespace velkor
