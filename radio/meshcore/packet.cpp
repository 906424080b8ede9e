/*
 * Converts mesh packets between raw bytes and Packet, names their types and errors, and derives
 * hashes and transport codes from them. Parsing reports a refusal as a PacketError, while building
 * throws on a bad argument; both apply the same limits to path, payload and version. The hashes
 * and the transport code work on the payload rather than the serialised packet, so they do not
 * depend on the route type or the path's contents.
 */
#include "radio/meshcore/packet.h"

#include <stdexcept>

#include "radio/meshcore/channel_crypto.h"

namespace velkor::meshcore {

std::string_view route_type_name(std::uint8_t route_type) {
    // The mask leaves four possible values, so the default case is exactly route type 3.
    switch (route_type & 3) {
        case route::kTransportFlood:
            return "TC_FLOOD";
        case route::kFlood:
            return "FLOOD";
        case route::kDirect:
            return "DIRECT";
        default:
            return "TC_DIRECT";
    }
}

std::string_view payload_type_name(std::uint8_t t) {
    // Unlike the route type, this value is not masked, so it must already be shifted out of the
    // header byte.
    switch (t) {
        case payload_type::kReq:
            return "REQ";
        case payload_type::kResponse:
            return "RESPONSE";
        case payload_type::kTxtMsg:
            return "TEXT_MSG";
        case payload_type::kAck:
            return "ACK";
        case payload_type::kAdvert:
            return "ADVERT";
        case payload_type::kGrpTxt:
            return "GRP_TXT";
        case payload_type::kGrpData:
            return "GRP_DATA";
        case payload_type::kAnonReq:
            return "ANON_REQ";
        case payload_type::kPath:
            return "PATH";
        case payload_type::kTrace:
            return "TRACE";
        case payload_type::kMultipart:
            return "MULTIPART";
        case payload_type::kControl:
            return "CONTROL";
        default:
            return "UNK";
    }
}

std::string_view packet_error_text(PacketError e) {
    switch (e) {
        case PacketError::None:
            return "ok";
        case PacketError::TooShort:
            return "packet too short";
        case PacketError::BadVersion:
            return "unsupported payload version";
        case PacketError::BadHashSize:
            return "reserved path hash size";
        case PacketError::PathTooLong:
            return "path longer than 64 bytes";
        case PacketError::NoPayload:
            return "packet has no payload";
        case PacketError::PayloadTooLong:
            return "payload longer than 184 bytes";
    }
    // Reached only by a value outside the enum. Having no default case lets compilers warn when a
    // new enumerator is not handled.
    return "?";
}

// The packet is filled in a local and moved into the result only after the last check, so a result
// holds either a packet or an error other than None.
PacketParse parse_packet(ByteSpan raw) {
    PacketParse r;
    ByteReader in(raw);
    std::uint8_t h = in.u8();
    if (!in.ok()) {
        r.error = PacketError::TooShort;
        return r;
    }
    Packet p;
    p.route_type = h & 3;
    p.payload_type = (h >> 2) & 0x0F;
    p.payload_version = h >> 6;
    // Checked before anything else is read, so a packet of another version is reported as
    // BadVersion even if it is also cut short.
    if (p.payload_version != 0) {
        r.error = PacketError::BadVersion;
        return r;
    }
    if (has_transport_codes(p.route_type)) {
        p.transport_codes[0] = in.u16();
        p.transport_codes[1] = in.u16();
    }
    std::uint8_t pl = in.u8();
    // One test covers both transport codes and the path length byte, relying on the reader to
    // remember an earlier failed read.
    if (!in.ok()) {
        r.error = PacketError::TooShort;
        return r;
    }
    std::size_t hs = static_cast<std::size_t>(pl >> 6) + 1;
    if (hs == 4) {
        r.error = PacketError::BadHashSize;
        return r;
    }
    std::size_t path_bytes = (pl & 0x3F) * hs;
    // Six bits of hop count can describe more than the path may hold: 0x60 is 32 hops of 2 bytes,
    // exactly 64, while 0x61 gives 66 and is refused.
    if (path_bytes > kMaxPathBytes) {
        r.error = PacketError::PathTooLong;
        return r;
    }
    auto path = in.bytes(path_bytes);
    if (!in.ok()) {
        r.error = PacketError::TooShort;
        return r;
    }
    auto payload = in.rest();
    if (payload.empty()) {
        r.error = PacketError::NoPayload;
        return r;
    }
    if (payload.size() > kMaxPayloadBytes) {
        r.error = PacketError::PayloadTooLong;
        return r;
    }
    p.hash_size = static_cast<std::uint8_t>(hs);
    p.path.assign(path.begin(), path.end());
    p.payload.assign(payload.begin(), payload.end());
    r.packet = std::move(p);
    return r;
}

ByteVec build_packet(const Packet& p) {
    // Must precede the next check, which divides by hash_size.
    if (p.hash_size < 1 || p.hash_size > 3) throw std::invalid_argument("path hash size must be 1, 2 or 3");
    if (p.path.size() % p.hash_size != 0) throw std::invalid_argument("path is not a whole number of hashes");
    // The hop limit matters for 1-byte hashes: 64 of them pass the byte limit, but 64 does not fit
    // in six bits and would be encoded as 0 hops.
    if (p.path.size() > kMaxPathBytes || p.hop_count() > 63) throw std::invalid_argument("path too long");
    if (p.payload.empty()) throw std::invalid_argument("packet needs a payload");
    if (p.payload.size() > kMaxPayloadBytes) throw std::invalid_argument("payload longer than 184 bytes");
    if (p.payload_version != 0) throw std::invalid_argument("only payload version 0 is supported");
    ByteWriter w(kMaxPacketBytes);
    w.u8(p.header());
    if (has_transport_codes(p.route_type)) w.u16(p.transport_codes[0]).u16(p.transport_codes[1]);
    w.u8(p.path_len_byte()).bytes(p.path).bytes(p.payload);
    return w.take();
}

std::array<std::uint8_t, 8> firmware_packet_hash(const Packet& p) {
    ByteWriter w(p.payload.size() + 3);
    w.u8(p.payload_type);
    // Written as two bytes although the value fits in one; the high byte is zero but still changes
    // the digest. Other payload types leave the path out, so their hash stays the same as the path
    // grows.
    if (p.payload_type == payload_type::kTrace) w.u16(p.path_len_byte());
    w.bytes(p.payload);
    auto digest = sha256(w.data());
    std::array<std::uint8_t, 8> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = digest[i];
    return out;
}

std::uint32_t python_packet_hash(ByteSpan payload) {
    auto d = sha256(payload);
    // Assembled byte by byte, so the result does not depend on the host's byte order: 01 02 03 04
    // gives 0x04030201. The casts come before the shifts because a top byte of 0x80 or more would
    // not fit a signed int.
    return static_cast<std::uint32_t>(d[0]) | static_cast<std::uint32_t>(d[1]) << 8 |
           static_cast<std::uint32_t>(d[2]) << 16 | static_cast<std::uint32_t>(d[3]) << 24;
}

std::uint16_t transport_code(ByteSpan scope_key, std::uint8_t ptype, ByteSpan payload) {
    ByteWriter w(payload.size() + 1);
    w.u8(ptype).bytes(payload);
    auto d = hmac_sha256(scope_key, w.data());
    std::uint16_t code = static_cast<std::uint16_t>(d[0] | d[1] << 8);
    // Together the two replacements keep the result within 1 to 0xFFFE, so anything comparing
    // codes must apply them too instead of using the raw digest bytes.
    if (code == 0) code = 1;
    if (code == 0xFFFF) code = 0xFFFE;
    return code;
}

}  // namespace velkor::meshcore
