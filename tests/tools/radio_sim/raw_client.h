// A bare companion-protocol client for the simulator tests: writes client
// frames and reads radio frames over a real TCP socket or pseudo-terminal,
// with nothing in between but the shared frame codec.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "radio/meshcore/byte_io.h"
#include "radio/meshcore/frame_codec.h"

namespace velkor::radiosim::test {

using meshcore::ByteVec;
using namespace std::chrono_literals;

class RawClient {
public:
    static RawClient tcp(int port);
    // Opens the slave end of a terminal in raw mode.
    static RawClient pty(const std::string& path);
    RawClient(RawClient&& o) noexcept;
    RawClient& operator=(RawClient&&) = delete;
    ~RawClient();

    void send(const ByteVec& frame);      // framed with '<' + length
    void send_bytes(const ByteVec& raw);  // written as they are
    // The next radio frame, or nothing when none arrives in time.
    std::optional<ByteVec> read(std::chrono::milliseconds timeout = 3s);
    // Skips pushes (code >= 0x80) and returns the next reply.
    std::optional<ByteVec> reply(std::chrono::milliseconds timeout = 3s);
    // The next frame with this code; others are kept for later reads.
    std::optional<ByteVec> wait_for(std::uint8_t code, std::chrono::milliseconds timeout = 3s);
    // Sends a command and returns the reply (pushes skipped).
    std::optional<ByteVec> ask(const ByteVec& frame, std::chrono::milliseconds timeout = 3s);
    // True when the other side closed or hung up within the timeout.
    bool closed_within(std::chrono::milliseconds timeout);
    // Everything that arrives within the window (frames only).
    std::vector<ByteVec> collect(std::chrono::milliseconds window);

    const meshcore::RadioStreamDecoder& decoder() const { return decoder_; }

private:
    explicit RawClient(int fd) : fd_(fd) {}
    bool fill(std::chrono::steady_clock::time_point deadline);

    int fd_ = -1;
    bool eof_ = false;
    meshcore::RadioStreamDecoder decoder_;
    std::vector<ByteVec> pending_;
};

// A few fixed frames.
ByteVec app_start();  // Python client form
ByteVec send_channel_text(int slot, std::uint32_t ts, const std::string& text);

}  // namespace velkor::radiosim::test
