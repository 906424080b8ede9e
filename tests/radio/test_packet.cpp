/*
 * Checks that packets are taken apart and put back together without losing a byte, and that
 * malformed ones are refused for the expected reason. The same payload travels through several
 * packet forms, which shows that the hashes follow the payload and not the route. Parsing answers
 * with either a packet or an error code, while building throws on a packet that breaks the rules.
 * Limits are tested close to the edge in both directions.
 */
#include <gtest/gtest.h>

#include "radio/meshcore/channel_crypto.h"
#include "radio/meshcore/packet.h"

namespace velkor::meshcore {
namespace {

// The two hashes and the transport code 0x5354 expected below are computed over this payload, so
// changing it means working out all three again.
const std::string kPayloadHex = "114ac1e93ae88fa605bdcba4bf19f546519e30a10f37a224f5064d772354633c4c1f22";

TEST(Packet, ParsesAndBuildsWorkedExamplePackets) {
    // Originator (0 hops), after one repeater A7, and the #europe transport-flood variant.
    struct Case {
        std::string hex;
        std::uint8_t route;
        std::string path;
        std::array<std::uint16_t, 2> codes;
    };
    // The low two bits of the first byte give the route and the next four the payload type: 0x15
    // is type 5 with route 1, 0x14 is type 5 with route 0. Transport codes sit before the path
    // length, low byte first, so 5453 reads as 0x5354.
    const Case cases[] = {
        {"1500" + kPayloadHex, route::kFlood, "", {0, 0}},
        {"1501a7" + kPayloadHex, route::kFlood, "a7", {0, 0}},
        {"145453000000" + kPayloadHex, route::kTransportFlood, "", {0x5354, 0}},
    };
    for (const auto& c : cases) {
        auto raw = from_hex(c.hex);
        auto r = parse_packet(raw);
        ASSERT_TRUE(r.packet) << c.hex << ": " << packet_error_text(r.error);
        const Packet& p = *r.packet;
        EXPECT_EQ(p.route_type, c.route);
        EXPECT_EQ(p.payload_type, payload_type::kGrpTxt);
        EXPECT_EQ(to_hex(p.path), c.path);
        EXPECT_EQ(p.transport_codes, c.codes);
        EXPECT_EQ(to_hex(p.payload), kPayloadHex);
        EXPECT_EQ(to_hex(build_packet(p)), c.hex);
        // Identity does not depend on path or route.
        EXPECT_EQ(to_hex(firmware_packet_hash(p)), "390c9b9f78ab6e60");
        EXPECT_EQ(python_packet_hash(p.payload), 863390686u);
    }
}

TEST(Packet, MultiByteHashPaths) {
    auto raw = from_hex(
        "1545"
        "01020304050607080910"
        "aabb");
    auto r = parse_packet(raw);
    ASSERT_TRUE(r.packet);
    // The top two bits of 0x45 are 01, meaning two-byte hashes, and the low six give 5 hops, so
    // the path takes 10 bytes.
    EXPECT_EQ(r.packet->hash_size, 2);
    EXPECT_EQ(r.packet->hop_count(), 5u);
    EXPECT_EQ(r.packet->path_len_byte(), 0x45);
    EXPECT_EQ(to_hex(r.packet->payload), "aabb");
    EXPECT_EQ(build_packet(*r.packet), raw);
    // 63 one-byte hops (63 bytes) is the longest one-byte path.
    auto longest = parse_packet(from_hex("153f" + std::string(2 * 63, 'a') + "11"));
    ASSERT_TRUE(longest.packet);
    EXPECT_EQ(longest.packet->hop_count(), 63u);
}

TEST(Packet, RefusesWhatTheFirmwareDrops) {
    struct Case {
        std::string hex;
        PacketError error;
    };
    // Apart from the fault under test the longer inputs are complete. The 66-byte path is there in
    // full, for instance, so the answer is PathTooLong and not TooShort.
    const Case cases[] = {
        {"", PacketError::TooShort},
        {"15", PacketError::TooShort},
        {"14 5453 00", PacketError::TooShort},  // transport codes cut short
        {"1502a7", PacketError::TooShort},      // two hops, one byte of path
        {"55 00 11", PacketError::BadVersion},
        {"15 c1 aabbccdd 11", PacketError::BadHashSize},
        {"1596" + std::string(2 * 66, 'a') + "11", PacketError::PathTooLong},  // 22 hops x 3 bytes
        {"1500", PacketError::NoPayload},
        {"1501a7", PacketError::NoPayload},
        {"1500" + std::string(2 * 185, 'b'), PacketError::PayloadTooLong},
    };
    for (const auto& c : cases) {
        auto r = parse_packet(from_hex(c.hex));
        EXPECT_FALSE(r.packet) << c.hex;
        EXPECT_EQ(r.error, c.error) << c.hex;
    }
}

TEST(Packet, BuildRejectsInvalidPackets) {
    Packet p;
    p.payload = {1, 2, 3};
    p.path = {1, 2, 3};
    // Three path bytes cannot be split into two-byte hashes.
    p.hash_size = 2;
    EXPECT_THROW(build_packet(p), std::invalid_argument);
    p.hash_size = 4;
    EXPECT_THROW(build_packet(p), std::invalid_argument);
    // With one-byte hashes the path is valid again, three hops, which leaves the payload as the
    // sole reason for the next two throws: first empty, then one byte over the 184 allowed.
    p.hash_size = 1;
    p.payload.clear();
    EXPECT_THROW(build_packet(p), std::invalid_argument);
    p.payload.assign(185, 0);
    EXPECT_THROW(build_packet(p), std::invalid_argument);
}

TEST(Packet, TransportCodeOfScopedFlood) {
    auto key = hashtag_channel_secret("#europe");
    EXPECT_EQ(to_hex(key), "e81567c824fa51c46542c62b813da68e");
    // The code depends on the region key, the payload type and the payload; it is the one carried
    // by the transport-flood packet above.
    EXPECT_EQ(transport_code(key, payload_type::kGrpTxt, from_hex(kPayloadHex)), 0x5354);
}

TEST(Packet, TypeNames) {
    EXPECT_EQ(route_type_name(route::kFlood), "FLOOD");
    EXPECT_EQ(route_type_name(route::kTransportFlood), "TC_FLOOD");
    EXPECT_EQ(route_type_name(route::kTransportDirect), "TC_DIRECT");
    EXPECT_EQ(payload_type_name(payload_type::kGrpTxt), "GRP_TXT");
    EXPECT_EQ(payload_type_name(payload_type::kTxtMsg), "TEXT_MSG");
    // A type without a name of its own yields "UNK".
    EXPECT_EQ(payload_type_name(payload_type::kRawCustom), "UNK");
}

}  // namespace
}  // namespace velkor::meshcore
