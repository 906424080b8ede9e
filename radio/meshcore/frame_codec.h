// Transport framing of companion frames.
//
// Serial and TCP wrap each frame in a 3-byte header: a start byte ('<' from the
// client, '>' from the radio) and the frame length as uint16 LE. BLE carries one
// whole frame per write or notification with no header. A frame is at most
// kMaxFrameSize (176) bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "radio/meshcore/byte_io.h"
#include "radio/meshcore/codes.h"

namespace velkor::meshcore {

// '<' + len + frame. Throws std::invalid_argument for an empty frame or one
// longer than kMaxFrameSize.
ByteVec encode_client_frame(ByteSpan frame);
// '>' + len + frame. Same limits.
ByteVec encode_radio_frame(ByteSpan frame);

// Client-side decoder of the radio's byte stream (radio -> client).
// Bytes before a '>' are skipped; a '>' whose length is 0 or above
// kMaxFrameSize is treated as garbage and the scan resumes after it, so debug
// text or line noise between frames never stops the stream. Memory stays
// bounded by one header plus one maximum frame.
class RadioStreamDecoder {
public:
    // Feeds received bytes; appends every complete frame (without header) to out.
    void feed(ByteSpan bytes, std::vector<ByteVec>& out);
    std::vector<ByteVec> feed(ByteSpan bytes) {
        std::vector<ByteVec> out;
        feed(bytes, out);
        return out;
    }
    void reset();

    std::uint64_t garbage_bytes() const { return garbage_bytes_; }  // skipped outside frames
    std::uint64_t bad_lengths() const { return bad_lengths_; }      // '>' with length 0 or > 176
    std::uint64_t frames() const { return frames_; }
    std::size_t buffered() const { return buf_.size() - pos_; }

private:
    ByteVec buf_;
    std::size_t pos_ = 0;
    std::uint64_t garbage_bytes_ = 0;
    std::uint64_t bad_lengths_ = 0;
    std::uint64_t frames_ = 0;
};

// Radio-side decoder of the client's byte stream (client -> radio), parsing
// the way the firmware does.
//  - Serial: skip until '<', read the length; length 0 returns to idle; a
//    length above 176 keeps the first 176 bytes (the command arrives
//    truncated) and throws the rest away.
//  - Tcp: read a 3-byte header, then the whole payload; a header whose start
//    byte is not '<' skips that many bytes; a length above 176 skips the frame.
class ClientStreamDecoder {
public:
    enum class Mode { Serial, Tcp };
    explicit ClientStreamDecoder(Mode mode) : mode_(mode) {}

    void feed(ByteSpan bytes, std::vector<ByteVec>& out);
    std::vector<ByteVec> feed(ByteSpan bytes) {
        std::vector<ByteVec> out;
        feed(bytes, out);
        return out;
    }
    void reset();

    Mode mode() const { return mode_; }
    std::uint64_t skipped_bytes() const { return skipped_bytes_; }
    std::uint64_t truncated_frames() const { return truncated_frames_; }  // serial only
    std::uint64_t dropped_frames() const { return dropped_frames_; }      // tcp: wrong start/too long

private:
    void feed_serial(std::uint8_t b, std::vector<ByteVec>& out);
    void feed_tcp(std::uint8_t b, std::vector<ByteVec>& out);

    enum class State { Idle, Len1, Len2, Body, Skip };
    Mode mode_;
    State state_ = State::Idle;
    std::uint8_t header_[3] = {0, 0, 0};
    std::size_t header_got_ = 0;
    std::size_t expect_ = 0;  // bytes of the current frame still to come
    ByteVec body_;
    std::uint64_t skipped_bytes_ = 0;
    std::uint64_t truncated_frames_ = 0;
    std::uint64_t dropped_frames_ = 0;
};

// BLE: one frame per write or notification. Returns the frame, or nothing for
// an empty one or one longer than kMaxFrameSize (the firmware drops those).
std::optional<ByteVec> ble_frame(ByteSpan notification);

}  // namespace velkor::meshcore
