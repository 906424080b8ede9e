// Decodes radio -> client frames into events with the Python client's field
// names. Frames of unknown codes, or too short for their layout, give nothing
// and are counted.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "radio/meshcore/byte_io.h"
#include "radio/meshcore/events.h"
#include "radio/meshcore/rx_log_decoder.h"

namespace velkor::meshcore {

class EventDecoder {
public:
    // Host clock in Unix seconds, replaceable for tests.
    using Clock = std::function<std::int64_t()>;
    EventDecoder();

    std::optional<Event> decode(ByteSpan frame);

    RxLogDecoder& rx_log() { return rx_log_; }
    const RxLogDecoder& rx_log() const { return rx_log_; }
    void set_clock(Clock c) { clock_ = std::move(c); }

    std::uint64_t unknown_frames() const { return unknown_; }
    std::uint64_t malformed_frames() const { return malformed_; }

private:
    std::optional<Record> payload_for(std::uint8_t code, ByteSpan frame);

    RxLogDecoder rx_log_;
    Clock clock_;
    std::uint64_t unknown_ = 0;
    std::uint64_t malformed_ = 0;
};

}  // namespace velkor::meshcore
