/*
 * Checks how frames are wrapped for a byte stream and recovered from it. The encoders put a start
 * byte and a little-endian 16-bit length before the payload, and the decoder tests feed such
 * streams, damaged or whole, and compare the payloads that come out. Decoders keep partial input
 * and counters between feeds, so each test makes its own. BLE has no such header: one notification
 * is one frame.
 */
#include <gtest/gtest.h>

#include "radio/meshcore/frame_codec.h"

namespace velkor::meshcore {
namespace {

TEST(FrameCodec, EncodesBothDirections) {
    EXPECT_EQ(to_hex(encode_client_frame(from_hex("1603"))), "3c02001603");
    // 3e is the start byte, 0100 the length 1 with its low byte first, and the last 00 the
    // payload.
    EXPECT_EQ(to_hex(encode_radio_frame(from_hex("00"))), "3e010000");
    ByteVec max(kMaxFrameSize, 0x42);
    EXPECT_EQ(encode_client_frame(max).size(), kMaxFrameSize + 3);
    ByteVec over(kMaxFrameSize + 1, 0x42);
    EXPECT_THROW(encode_client_frame(over), std::invalid_argument);
    EXPECT_THROW(encode_radio_frame(ByteVec{}), std::invalid_argument);
}

TEST(RadioStreamDecoder, SplitsFramesFedByteByByte) {
    ByteVec stream = encode_radio_frame(from_hex("05010203"));
    auto f2 = encode_radio_frame(from_hex("883e3e"));  // payload contains start bytes
    stream.insert(stream.end(), f2.begin(), f2.end());
    RadioStreamDecoder d;
    std::vector<ByteVec> frames;
    // Frames are appended to the same vector across calls, so a frame completed by a later byte
    // joins the earlier ones.
    for (auto b : stream) d.feed(ByteSpan(&b, 1), frames);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(to_hex(frames[0]), "05010203");
    EXPECT_EQ(to_hex(frames[1]), "883e3e");
    EXPECT_EQ(d.garbage_bytes(), 0u);
    EXPECT_EQ(d.buffered(), 0u);
}

TEST(RadioStreamDecoder, ResynchronisesAfterGarbage) {
    struct Case {
        const char* what;
        std::string garbage;
    };
    const Case cases[] = {
        {"debug text", "DEBUG: rx packet len=41\r\n"},
        {"start byte with zero length", "\x3e\x00\x00"},
        {"start byte with huge length", "\x3e\xff\xff"},
        {"start byte with 177", "\x3e\xb1\x00"},
        {"lone start bytes", ">>>"},
        {"binary noise", std::string("\x00\xff\x3c\x01\x00", 5)},
    };
    // The garbage sits between two good frames, so the decoder is in step when it arrives and must
    // find the second frame by itself. With ">>>" four start bytes meet: the first reads as length
    // 0x3e3e = 15934, far over the limit, and only the last has a usable length, 11.
    for (const auto& c : cases) {
        ByteVec stream = encode_radio_frame(from_hex("00"));
        stream.insert(stream.end(), c.garbage.begin(), c.garbage.end());
        auto f = encode_radio_frame(from_hex("0c ac0f 0c000000 00040000"));
        stream.insert(stream.end(), f.begin(), f.end());
        RadioStreamDecoder d;
        auto frames = d.feed(stream);
        ASSERT_EQ(frames.size(), 2u) << c.what;
        EXPECT_EQ(to_hex(frames[0]), "00") << c.what;
        EXPECT_EQ(to_hex(frames[1]), "0cac0f0c00000000040000") << c.what;
        EXPECT_GT(d.garbage_bytes(), 0u) << c.what;
    }
}

TEST(RadioStreamDecoder, MemoryStaysBoundedUnderNoise) {
    RadioStreamDecoder d;
    ByteVec noise(4096);
    // The pattern repeats every 256 bytes, and its start byte 62 is followed by 69 and 76, a
    // length of 19525 that no frame may have.
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 7 + 1);
    for (int i = 0; i < 50; ++i) {
        d.feed(noise);
        // The limit is one complete frame with its header, checked after each feed because
        // leftovers carry over.
        EXPECT_LE(d.buffered(), kFrameHeaderSize + kMaxFrameSize);
    }
}

TEST(ClientStreamDecoder, SerialParsesLikeTheFirmware) {
    ClientStreamDecoder d(ClientStreamDecoder::Mode::Serial);
    ByteVec stream = from_hex("ffff 3c0000");  // noise, then a zero-length header
    auto a = encode_client_frame(from_hex("0103202020202020"));
    stream.insert(stream.end(), a.begin(), a.end());
    // Over-long: 200 bytes announced, the first 176 are kept.
    ByteWriter w;
    w.u8(kClientStartByte).u16(200);
    for (int i = 0; i < 200; ++i) w.u8(static_cast<std::uint8_t>(i));
    stream.insert(stream.end(), w.data().begin(), w.data().end());
    auto b = encode_client_frame(from_hex("14"));
    stream.insert(stream.end(), b.begin(), b.end());
    auto frames = d.feed(stream);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(to_hex(frames[0]), "0103202020202020");
    ASSERT_EQ(frames[1].size(), kMaxFrameSize);
    // Byte i of the payload holds i, so 175 in the last place shows that the start was kept and
    // the tail cut.
    EXPECT_EQ(frames[1][175], 175);
    EXPECT_EQ(to_hex(frames[2]), "14");
    EXPECT_EQ(d.truncated_frames(), 1u);
}

TEST(ClientStreamDecoder, TcpSkipsBadHeadersWhole) {
    ClientStreamDecoder d(ClientStreamDecoder::Mode::Tcp);
    ByteWriter w;
    w.u8('>').u16(2).u8(0x14).u8(0x14);  // wrong start byte: skipped with its 2 bytes
    w.u8(kClientStartByte).u16(180);     // too long: skipped
    // These bytes must be skipped as payload. Read as a header, 01 01 01 would announce 257 bytes
    // and swallow the good frame behind them.
    for (int i = 0; i < 180; ++i) w.u8(0x01);
    auto ok = encode_client_frame(from_hex("1f00"));
    w.bytes(ok);
    auto frames = d.feed(w.data());
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(to_hex(frames[0]), "1f00");
    EXPECT_EQ(d.dropped_frames(), 2u);
}

TEST(BleFrame, OneFramePerNotification) {
    EXPECT_EQ(to_hex(*ble_frame(from_hex("0500"))), "0500");
    // An empty or over-long notification gives no frame, while exactly kMaxFrameSize bytes still
    // pass.
    EXPECT_FALSE(ble_frame(ByteVec{}));
    EXPECT_FALSE(ble_frame(ByteVec(kMaxFrameSize + 1, 1)));
    EXPECT_TRUE(ble_frame(ByteVec(kMaxFrameSize, 1)));
}

}  // namespace
}  // namespace velkor::meshcore
