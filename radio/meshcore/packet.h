// Over-the-air mesh packets as carried inside an RX log push (0x88):
//   header | [transport codes, 2 x uint16 LE, route types 0 and 3] |
//   encoded path length | path | payload
// Header bits 0bVVPPPPRR: route type, payload type, payload version.
// Path length byte: bits 0-5 hop count, bits 6-7 hash size - 1.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "radio/meshcore/byte_io.h"

namespace velkor::meshcore {

namespace route {
inline constexpr std::uint8_t kTransportFlood = 0;
inline constexpr std::uint8_t kFlood = 1;
inline constexpr std::uint8_t kDirect = 2;
inline constexpr std::uint8_t kTransportDirect = 3;
}  // namespace route

namespace payload_type {
inline constexpr std::uint8_t kReq = 0;
inline constexpr std::uint8_t kResponse = 1;
inline constexpr std::uint8_t kTxtMsg = 2;
inline constexpr std::uint8_t kAck = 3;
inline constexpr std::uint8_t kAdvert = 4;
inline constexpr std::uint8_t kGrpTxt = 5;
inline constexpr std::uint8_t kGrpData = 6;
inline constexpr std::uint8_t kAnonReq = 7;
inline constexpr std::uint8_t kPath = 8;
inline constexpr std::uint8_t kTrace = 9;
inline constexpr std::uint8_t kMultipart = 10;
inline constexpr std::uint8_t kControl = 11;
inline constexpr std::uint8_t kRawCustom = 15;
}  // namespace payload_type

inline constexpr std::size_t kMaxPathBytes = 64;
inline constexpr std::size_t kMaxPayloadBytes = 184;
inline constexpr std::size_t kMaxPacketBytes = 1 + 4 + 1 + kMaxPathBytes + kMaxPayloadBytes;  // 254

// Route type names as the Python client prints them: "TC_FLOOD", "FLOOD",
// "DIRECT", "TC_DIRECT".
std::string_view route_type_name(std::uint8_t route_type);
// Payload type names as the Python client prints them ("GRP_TXT", "TEXT_MSG",
// ...); "UNK" for reserved values and RAW_CUSTOM.
std::string_view payload_type_name(std::uint8_t payload_type);

inline constexpr bool has_transport_codes(std::uint8_t route_type) {
    return route_type == route::kTransportFlood || route_type == route::kTransportDirect;
}

struct Packet {
    std::uint8_t route_type = route::kFlood;
    std::uint8_t payload_type = payload_type::kGrpTxt;
    std::uint8_t payload_version = 0;
    std::array<std::uint16_t, 2> transport_codes{0, 0};  // meaningful for route types 0 and 3
    std::uint8_t hash_size = 1;                          // bytes per path entry, 1..3
    ByteVec path;                                        // hop_count() * hash_size bytes
    ByteVec payload;

    std::uint8_t header() const {
        return static_cast<std::uint8_t>((payload_version & 3) << 6 | (payload_type & 0x0F) << 2 |
                                         (route_type & 3));
    }
    std::size_t hop_count() const { return hash_size ? path.size() / hash_size : 0; }
    // The encoded path-length byte.
    std::uint8_t path_len_byte() const {
        return static_cast<std::uint8_t>(((hash_size - 1) & 3) << 6 | (hop_count() & 0x3F));
    }
};

enum class PacketError {
    None,
    TooShort,        // missing header, transport codes, path length or path bytes
    BadVersion,      // payload version above 0
    BadHashSize,     // path hash size 4 (reserved)
    PathTooLong,     // more than 64 path bytes
    NoPayload,       // nothing after the path
    PayloadTooLong,  // more than 184 payload bytes
};
std::string_view packet_error_text(PacketError e);

struct PacketParse {
    std::optional<Packet> packet;
    PacketError error = PacketError::None;
};

// Parses raw packet bytes, refusing what the firmware drops.
PacketParse parse_packet(ByteSpan raw);

// Serialises a packet. Throws std::invalid_argument when the packet could not
// be parsed back (bad hash size, path not a whole number of hashes or over 64
// bytes or 63 hops, empty or over-long payload).
ByteVec build_packet(const Packet& p);

// The firmware's duplicate-detection hash: SHA-256 over payload type byte,
// (for TRACE) the path length as uint16 LE, then the payload; first 8 bytes.
std::array<std::uint8_t, 8> firmware_packet_hash(const Packet& p);

// The Python client's pkt_hash: first 4 bytes, read LE, of SHA-256 over the
// payload (everything after the path).
std::uint32_t python_packet_hash(ByteSpan payload);

// Transport code[0] of a scoped flood: first 2 bytes (LE) of HMAC-SHA256 keyed
// with the 16-byte scope key over payload type byte and payload; 0 becomes 1
// and 0xFFFF becomes 0xFFFE. The scope key of region "#name" is
// hashtag_channel_secret("#name").
std::uint16_t transport_code(ByteSpan scope_key, std::uint8_t payload_type, ByteSpan payload);

}  // namespace velkor::meshcore
