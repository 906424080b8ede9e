/*
 * Checks the encryption of channel texts first against fixed bytes and then against itself. A
 * payload is one channel hash byte, two MAC bytes and ciphertext in whole 16-byte blocks; the
 * example constants hold one such payload, shared by the encrypt, decrypt and rejection tests. The
 * fixed bytes pin the wire format, which the round trip alone cannot do, since it would also pass
 * if both directions were wrong in the same way.
 */
#include <gtest/gtest.h>

#include "radio/meshcore/channel_crypto.h"
#include "radio/meshcore/packet.h"

namespace velkor::meshcore {
namespace {

// The worked example: "Alice: Hello" on Public at t = 1700000000.
const ByteVec kExampleCiphertext =
    from_hex("E93AE88FA605BDCBA4BF19F546519E30A10F37A224F5064D772354633C4C1F22");
// 35 bytes: hash 11, MAC 4A C1, then the 32 ciphertext bytes. The ciphertext constant has to stay
// above this one, because globals in a file are initialised in order of definition.
const ByteVec kExamplePayload = [] {
    ByteVec p = from_hex("114AC1");
    p.insert(p.end(), kExampleCiphertext.begin(), kExampleCiphertext.end());
    return p;
}();

TEST(ChannelCrypto, PublicChannelHashAndHashtagKeys) {
    EXPECT_EQ(channel_hash(kPublicChannelSecret), 0x11);
    auto test = hashtag_channel_secret("#test");
    EXPECT_EQ(to_hex(test), "9cd8fcf22a47333b591d96a2b848b73f");
    EXPECT_EQ(channel_hash(test), 0xd9);
    auto bot = hashtag_channel_secret("#bot");
    EXPECT_EQ(to_hex(bot), "eb50a1bcb3e4e5d7bf69a57c9dada211");
    EXPECT_EQ(channel_hash(bot), 0xca);
}

TEST(ChannelCrypto, EncryptsWorkedExampleByteForByte) {
    GroupText msg{1700000000, 0, 0, "Alice: Hello"};
    ByteVec payload = encrypt_group_text(kPublicChannelSecret, msg);
    EXPECT_EQ(to_hex(payload), to_hex(kExamplePayload));
    auto mac = channel_mac(kPublicChannelSecret, kExampleCiphertext);
    EXPECT_EQ(mac[0], 0x4A);
    EXPECT_EQ(mac[1], 0xC1);
}

TEST(ChannelCrypto, DecryptsWorkedExample) {
    auto msg = decrypt_group_text(kPublicChannelSecret, kExamplePayload);
    ASSERT_TRUE(msg.has_value());
    EXPECT_EQ(msg->timestamp, 1700000000u);
    EXPECT_EQ(msg->txt_type, 0);
    EXPECT_EQ(msg->attempt, 0);
    EXPECT_EQ(msg->text, "Alice: Hello");
    EXPECT_EQ(message_hash(msg->timestamp, msg->text), 3430129838u);
}

TEST(ChannelCrypto, DecryptsCapturedVectors) {
    // A real capture on Public, and one on #bot with 2-byte path hashes.
    auto p1 =
        parse_packet(from_hex("150011C3C1354D619BAE9590E4D177DB7EEAF982F5BDCF78005D75157D9535FA90178F785D"));
    ASSERT_TRUE(p1.packet);
    // The payload starts after the packet's own header and path, so its first byte is the channel
    // hash 0x11.
    auto m1 = decrypt_group_text(kPublicChannelSecret, p1.packet->payload);
    ASSERT_TRUE(m1);
    EXPECT_EQ(m1->timestamp, 1758484279u);
    EXPECT_EQ(m1->text, "\xF0\x9F\x8C\xB2 Tree: \xE2\x98\x81\xEF\xB8\x8F");
    // The wrong key neither matches nor decrypts.
    EXPECT_FALSE(decrypt_group_text(hashtag_channel_secret("#bot"), p1.packet->payload));
}

TEST(ChannelCrypto, RejectsTamperedOrMalformedPayloads) {
    struct Case {
        const char* what;
        ByteVec payload;
    };
    ByteVec bad_mac = kExamplePayload;
    bad_mac[2] ^= 1;
    ByteVec bad_hash = kExamplePayload;
    bad_hash[0] = 0x12;
    ByteVec bad_ct = kExamplePayload;
    // Byte 10 of the payload is byte 7 of the ciphertext, after the three leading bytes. The MAC
    // no longer fits it.
    bad_ct[10] ^= 0x80;
    ByteVec partial_block(kExamplePayload.begin(), kExamplePayload.end() - 1);
    // Three leading bytes and 15 of ciphertext, one short of a block.
    ByteVec too_short(kExamplePayload.begin(), kExamplePayload.begin() + 18);
    const Case cases[] = {{"mac", bad_mac},       {"hash", bad_hash},
                          {"ciphertext", bad_ct}, {"partial block", partial_block},
                          {"short", too_short},   {"empty", {}}};
    for (const auto& c : cases) EXPECT_FALSE(decrypt_group_text(kPublicChannelSecret, c.payload)) << c.what;
}

TEST(ChannelCrypto, RoundTripsAcrossBlockBoundaries) {
    auto key = hashtag_channel_secret("#velkor");
    // Lengths 0 to 60 cover the empty text and several block boundaries, while the attempt number
    // cycles through 0 to 3.
    for (std::size_t n = 0; n <= 60; ++n) {
        GroupText msg{123456u + static_cast<std::uint32_t>(n), 0, static_cast<std::uint8_t>(n % 4),
                      std::string(n, static_cast<char>('a' + n % 26))};
        ByteVec payload = encrypt_group_text(key, msg);
        ASSERT_EQ((payload.size() - 3) % 16, 0u);
        auto back = decrypt_group_text(key, payload);
        ASSERT_TRUE(back) << n;
        EXPECT_EQ(back->text, msg.text);
        EXPECT_EQ(back->timestamp, msg.timestamp);
        EXPECT_EQ(back->attempt, msg.attempt);
    }
}

TEST(ChannelCrypto, ComposeCutsAt160Bytes) {
    EXPECT_EQ(compose_channel_text("Alice", "Hello"), "Alice: Hello");
    std::string long_text(200, 'x');
    // "Bob: " takes 5 bytes, so 155 of the 200 letters are kept.
    auto s = compose_channel_text("Bob", long_text);
    EXPECT_EQ(s.size(), 160u);
    EXPECT_EQ(s.substr(0, 5), "Bob: ");
}

}  // namespace
}  // namespace velkor::meshcore
