// ADVERT payload (payload type 4):
//   public key (32) | timestamp uint32 LE | signature (64) | app data
// App data: flags byte (bits 0-3 node type; 0x10 location: lat, lon int32 x 1e6;
// 0x20 feature 1 uint16; 0x40 feature 2 uint16; 0x80 name: the rest, UTF-8).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "radio/meshcore/byte_io.h"

namespace velkor::meshcore {

namespace advert_flags {
inline constexpr std::uint8_t kTypeMask = 0x0F;
inline constexpr std::uint8_t kLatLon = 0x10;
inline constexpr std::uint8_t kFeat1 = 0x20;
inline constexpr std::uint8_t kFeat2 = 0x40;
inline constexpr std::uint8_t kName = 0x80;
}  // namespace advert_flags

namespace node_type {
inline constexpr std::uint8_t kChat = 1;
inline constexpr std::uint8_t kRepeater = 2;
inline constexpr std::uint8_t kRoom = 3;
inline constexpr std::uint8_t kSensor = 4;
}  // namespace node_type

struct Advert {
    std::array<std::uint8_t, 32> public_key{};
    std::uint32_t timestamp = 0;
    std::array<std::uint8_t, 64> signature{};
    std::uint8_t type = node_type::kChat;
    std::optional<std::int32_t> lat_e6, lon_e6;
    std::optional<std::uint16_t> feat1, feat2;
    std::optional<std::string> name;  // at most 31 bytes over the air

    std::uint8_t flags() const;
};

// The name is cut to 31 bytes without a location, 23 with one.
ByteVec build_advert(const Advert& a);
// Nothing when shorter than 101 bytes (key, timestamp, signature, flags) or
// when a flagged field is cut short.
std::optional<Advert> parse_advert(ByteSpan payload);

}  // namespace velkor::meshcore
