/*
 * Puts companion frames into their 3-byte header and recovers them from byte streams cut at
 * arbitrary places. The two stream decoders keep their position between calls to feed, so one
 * decoder must see the bytes of one connection in order and be reset before it is used for
 * another. RadioStreamDecoder buffers bytes and searches for a plausible header, while
 * ClientStreamDecoder steps through a state machine byte by byte, with separate rules for serial
 * and TCP. Bluetooth needs only a size check, as a notification already is a frame.
 */
#include "radio/meshcore/frame_codec.h"

#include <algorithm>
#include <stdexcept>

namespace velkor::meshcore {

namespace {
// The length counts the frame without its header: a 5-byte frame becomes 8 bytes, the start byte,
// 05 00 and the frame. The size check also makes the narrowing to 16 bits lossless.
ByteVec encode_frame(std::uint8_t start, ByteSpan frame) {
    if (frame.empty()) throw std::invalid_argument("frame is empty");
    if (frame.size() > kMaxFrameSize) throw std::invalid_argument("frame longer than 176 bytes");
    ByteWriter w(frame.size() + kFrameHeaderSize);
    w.u8(start).u16(static_cast<std::uint16_t>(frame.size())).bytes(frame);
    return w.take();
}
}  // namespace

ByteVec encode_client_frame(ByteSpan frame) {
    return encode_frame(kClientStartByte, frame);
}
ByteVec encode_radio_frame(ByteSpan frame) {
    return encode_frame(kRadioStartByte, frame);
}

// ---- radio -> client -------------------------------------------------------

void RadioStreamDecoder::reset() {
    // The counters are left alone, so they run on over a reset.
    buf_.clear();
    pos_ = 0;
}

// Frames are appended to out, which is not cleared. A partial frame stays in buf_ from pos_ on:
// after 3E 02 00 41 nothing comes out, and a following 42 completes the frame 41 42. At most 178
// bytes are carried over, one less than the longest frame with its header.
void RadioStreamDecoder::feed(ByteSpan bytes, std::vector<ByteVec>& out) {
    // Drop consumed bytes before growing, so the buffer stays small.
    if (pos_ > 0) {
        buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(pos_));
        pos_ = 0;
    }
    buf_.insert(buf_.end(), bytes.begin(), bytes.end());

    for (;;) {
        auto begin = buf_.begin() + static_cast<std::ptrdiff_t>(pos_);
        auto start = std::find(begin, buf_.end(), kRadioStartByte);
        // Without a start byte, start is the end of the buffer, so all the rest is counted as
        // garbage and avail becomes 0, which ends the loop.
        std::size_t skipped = static_cast<std::size_t>(start - begin);
        garbage_bytes_ += skipped;
        pos_ += skipped;
        std::size_t avail = buf_.size() - pos_;
        if (avail < kFrameHeaderSize) break;
        std::size_t len =
            static_cast<std::size_t>(buf_[pos_ + 1]) | (static_cast<std::size_t>(buf_[pos_ + 2]) << 8);
        // Only the start byte is given up, since the real one may be among the bytes just read as
        // a length. In 3E 3E 02 00 41 42 the first 3E reads length 0x023E = 574 and is dropped;
        // the second starts the frame 41 42.
        if (len == 0 || len > kMaxFrameSize) {
            // Not a real header: count the start byte as garbage and rescan after it.
            ++bad_lengths_;
            ++garbage_bytes_;
            ++pos_;
            continue;
        }
        // pos_ still points at the start byte, so the next feed reads this header again with more
        // bytes behind it.
        if (avail < kFrameHeaderSize + len) break;
        auto first = buf_.begin() + static_cast<std::ptrdiff_t>(pos_ + kFrameHeaderSize);
        out.emplace_back(first, first + static_cast<std::ptrdiff_t>(len));
        ++frames_;
        pos_ += kFrameHeaderSize + len;
    }
    if (pos_ == buf_.size()) {
        buf_.clear();
        pos_ = 0;
    }
}

// ---- client -> radio -------------------------------------------------------

void ClientStreamDecoder::reset() {
    // mode_ and the counters survive; only the frame in progress is forgotten.
    state_ = State::Idle;
    header_got_ = 0;
    expect_ = 0;
    body_.clear();
}

void ClientStreamDecoder::feed(ByteSpan bytes, std::vector<ByteVec>& out) {
    for (std::uint8_t b : bytes) {
        if (mode_ == Mode::Serial)
            feed_serial(b, out);
        else
            feed_tcp(b, out);
    }
}

void ClientStreamDecoder::feed_serial(std::uint8_t b, std::vector<ByteVec>& out) {
    switch (state_) {
        case State::Idle:
            if (b == kClientStartByte)
                state_ = State::Len1;
            else
                ++skipped_bytes_;
            return;
        case State::Len1:
            expect_ = b;
            state_ = State::Len2;
            return;
        case State::Len2:
            // The low byte came first, so C8 00 gives 200.
            expect_ |= static_cast<std::size_t>(b) << 8;
            if (expect_ == 0) {
                state_ = State::Idle;
                return;
            }
            // An overlong frame is still delivered, cut short. With length 200 the body keeps 176
            // bytes, the other 24 go to skipped_bytes_, and the frame is emitted once all 200 have
            // passed.
            if (expect_ > kMaxFrameSize) ++truncated_frames_;
            body_.clear();
            state_ = State::Body;
            return;
        case State::Body:
            if (body_.size() < kMaxFrameSize)
                body_.push_back(b);
            else
                ++skipped_bytes_;
            if (--expect_ == 0) {
                out.push_back(std::move(body_));
                // A moved-from vector has no guaranteed content, so it is emptied before the next
                // frame.
                body_.clear();
                state_ = State::Idle;
            }
            return;
        // Serial parsing does not enter this state; only feed_tcp sets it.
        case State::Skip:
            state_ = State::Idle;
            return;
    }
}

// Headers are taken as three bytes on trust, with no search for a start byte. A header 58 04 00
// therefore skips the 4 bytes after it, adding 7 to skipped_bytes_ and 1 to dropped_frames_.
void ClientStreamDecoder::feed_tcp(std::uint8_t b, std::vector<ByteVec>& out) {
    if (state_ == State::Body || state_ == State::Skip) {
        if (state_ == State::Body)
            body_.push_back(b);
        else
            ++skipped_bytes_;
        if (--expect_ == 0) {
            if (state_ == State::Body) out.push_back(std::move(body_));
            body_.clear();
            state_ = State::Idle;
        }
        return;
    }
    header_[header_got_++] = b;
    if (header_got_ < kFrameHeaderSize) return;
    header_got_ = 0;
    expect_ = static_cast<std::size_t>(header_[1]) | (static_cast<std::size_t>(header_[2]) << 8);
    bool good = header_[0] == kClientStartByte && expect_ <= kMaxFrameSize;
    if (!good) {
        ++dropped_frames_;
        skipped_bytes_ += kFrameHeaderSize;
    }
    // An empty payload must not enter Body or Skip: the decrement there would wrap expect_ from 0
    // to its largest value.
    if (expect_ == 0) {
        state_ = State::Idle;
        return;
    }
    body_.clear();
    state_ = good ? State::Body : State::Skip;
}

// ---- BLE -------------------------------------------------------------------

std::optional<ByteVec> ble_frame(ByteSpan notification) {
    // The result is a copy, so it does not depend on the notification's buffer.
    if (notification.empty() || notification.size() > kMaxFrameSize) return std::nullopt;
    return ByteVec(notification.begin(), notification.end());
}

}  // namespace velkor::meshcore
