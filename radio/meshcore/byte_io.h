// Little-endian byte reading and writing for companion frames and mesh packets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::meshcore {

using ByteVec = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;

inline ByteSpan as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
inline std::string to_string(ByteSpan b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}
inline ByteVec to_vec(std::string_view s) {
    auto b = as_bytes(s);
    return {b.begin(), b.end()};
}

// Lowercase hex of the bytes ("a7", "114ac1").
std::string to_hex(ByteSpan b);
// Parses hex (upper or lower case, spaces allowed between pairs). Throws
// std::invalid_argument on an odd digit count or a non-hex character.
ByteVec from_hex(std::string_view hex);

// Reads from a byte span without ever reading past its end: every read checks
// the remaining length and a short read sets ok() to false and returns zeros.
class ByteReader {
public:
    explicit ByteReader(ByteSpan data) : data_(data) {}

    std::size_t remaining() const { return ok_ ? data_.size() - pos_ : 0; }
    std::size_t position() const { return pos_; }
    bool ok() const { return ok_; }
    bool at_end() const { return remaining() == 0; }

    std::uint8_t u8() {
        if (!need(1)) return 0;
        return data_[pos_++];
    }
    std::int8_t i8() { return static_cast<std::int8_t>(u8()); }
    std::uint16_t u16() {
        if (!need(2)) return 0;
        std::uint16_t v = static_cast<std::uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
        pos_ += 2;
        return v;
    }
    std::uint32_t u32() {
        if (!need(4)) return 0;
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | data_[pos_ + static_cast<std::size_t>(i)];
        pos_ += 4;
        return v;
    }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    // The next n bytes, or an empty span (and ok() false) when fewer remain.
    ByteSpan bytes(std::size_t n) {
        if (!need(n)) return {};
        auto s = data_.subspan(pos_, n);
        pos_ += n;
        return s;
    }
    // Everything that is left.
    ByteSpan rest() { return bytes(remaining()); }
    // A fixed-size text field cut at its first NUL.
    std::string cstring(std::size_t n) {
        auto b = bytes(n);
        std::size_t len = 0;
        while (len < b.size() && b[len] != 0) ++len;
        return to_string(b.first(len));
    }
    void skip(std::size_t n) { (void)bytes(n); }

private:
    bool need(std::size_t n) {
        if (!ok_ || data_.size() - pos_ < n) {
            ok_ = false;
            return false;
        }
        return true;
    }
    ByteSpan data_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

// Appends little-endian values to a byte vector.
class ByteWriter {
public:
    ByteWriter() = default;
    explicit ByteWriter(std::size_t reserve) { out_.reserve(reserve); }

    ByteWriter& u8(std::uint8_t v) {
        out_.push_back(v);
        return *this;
    }
    ByteWriter& i8(std::int8_t v) { return u8(static_cast<std::uint8_t>(v)); }
    ByteWriter& u16(std::uint16_t v) {
        out_.push_back(static_cast<std::uint8_t>(v & 0xFF));
        out_.push_back(static_cast<std::uint8_t>(v >> 8));
        return *this;
    }
    ByteWriter& u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out_.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF));
        return *this;
    }
    ByteWriter& i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
    ByteWriter& bytes(ByteSpan b) {
        out_.insert(out_.end(), b.begin(), b.end());
        return *this;
    }
    ByteWriter& text(std::string_view s) { return bytes(as_bytes(s)); }
    // Exactly n bytes: the text cut to n, then zero padding.
    ByteWriter& fixed_text(std::string_view s, std::size_t n) {
        std::size_t len = s.size() < n ? s.size() : n;
        text(s.substr(0, len));
        return zeros(n - len);
    }
    ByteWriter& zeros(std::size_t n) {
        out_.insert(out_.end(), n, 0);
        return *this;
    }

    const ByteVec& data() const { return out_; }
    ByteVec take() { return std::move(out_); }
    std::size_t size() const { return out_.size(); }

private:
    ByteVec out_;
};

}  // namespace velkor::meshcore
