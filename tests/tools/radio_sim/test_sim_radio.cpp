// The simulated radio's answers to companion commands and its handling of
// packets from the air, without any sockets.
#include <gtest/gtest.h>

#include <random>

#include "radio/meshcore/channel_crypto.h"
#include "radio/meshcore/codes.h"
#include "radio/meshcore/packet.h"
#include "tools/radio_sim/sim_radio.h"

namespace velkor::radiosim {
namespace {

namespace mc = velkor::meshcore;

// Taking int lets one list mix hex codes, decimals and character literals without narrowing
// errors. The cast keeps the low 8 bits, so values belong in 0 to 255.
ByteVec bytes(std::initializer_list<int> v) {
    ByteVec out;
    for (int b : v) out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

// The first argument is taken by value, so the caller's frame stays unchanged. The text is
// appended without a terminator or length, as the frames carry it at their end.
ByteVec cat(ByteVec a, std::string_view s) {
    a.insert(a.end(), s.begin(), s.end());
    return a;
}

// Code, version and six filler bytes make up the 8 bytes that APP_START needs at least; the
// client's name follows, 13 bytes in all.
ByteVec app_start_frame() {
    return cat(bytes({0x01, 0x03, ' ', ' ', ' ', ' ', ' ', ' '}), "mccli");
}

// Drives one Radio directly: replies come back as return values, while packets the radio would
// transmit are appended to air. Nothing clears air between commands, so a test that sends twice
// finds both packets there in order.
class SimRadioTest : public ::testing::Test {
protected:
    SimRadioTest() : radio(make_cfg("Alice")) {}

    // Static, so the constructor can call it while the members are still being built. The fixed
    // clock matters to the tests that set the time: values below 1700000000 count as moving
    // backwards.
    static RadioConfig make_cfg(std::string name, int slots = 40) {
        RadioConfig c;
        c.id = "A";
        c.name = std::move(name);
        c.max_channels = slots;
        c.clock = 1700000000;
        return c;
    }

    std::vector<ByteVec> ask(const ByteVec& frame) { return radio.handle_command(frame, air); }
    // For commands that must give exactly one reply. EXPECT does not leave the function, so the
    // empty case is handled here to avoid reading r[0] of an empty vector.
    ByteVec one(const ByteVec& frame) {
        auto r = ask(frame);
        EXPECT_EQ(r.size(), 1u);
        return r.empty() ? ByteVec{} : r[0];
    }

    Radio radio;
    std::vector<ByteVec> air;
};

struct ErrCase {
    const char* what;
    ByteVec frame;
    ByteVec reply;
};

TEST_F(SimRadioTest, CommandErrorsAsTheFirmwareGivesThem) {
    // Error replies are 0x01 and a reason: 1 for short, malformed or unknown commands, 2 for a
    // slot outside the table, 6 for a refused time. Numbers are little-endian, so FF F0 53 65 is
    // 0x6553F0FF = 1699999999, one second before the radio's clock.
    const ErrCase cases[] = {
        {"app start shorter than 8 bytes", bytes({0x01}), bytes({0x01, 0x01})},
        {"app start of 7 bytes", bytes({0x01, 1, 0, 0, 0, 0, 0}), bytes({0x01, 0x01})},
        {"device query without version", bytes({0x16}), bytes({0x01, 0x01})},
        {"get channel without index", bytes({0x1F}), bytes({0x01, 0x01})},
        {"get channel index 40 of 40", bytes({0x1F, 40}), bytes({0x01, 0x02})},
        {"get channel index 255", bytes({0x1F, 255}), bytes({0x01, 0x02})},
        {"channel text, type not plain", bytes({0x03, 0x01, 0, 0, 0, 0, 0, 'x'}), bytes({0x01, 0x01})},
        {"channel text, slot out of range", bytes({0x03, 0x00, 40, 0, 0, 0, 0, 'x'}), bytes({0x01, 0x02})},
        {"channel text too short", bytes({0x03, 0x00, 0}), bytes({0x01, 0x01})},
        {"rename with no name", bytes({0x08}), bytes({0x01, 0x01})},
        {"time moved backwards", bytes({0x06, 0xFF, 0xF0, 0x53, 0x65}), bytes({0x01, 0x06})},
        {"time too short", bytes({0x06, 0x00}), bytes({0x01, 0x01})},
        {"set channel too short", bytes({0x20, 1, 'x'}), bytes({0x01, 0x01})},
        {"unknown command", bytes({0x42}), bytes({0x01, 0x01})},
        {"known but not simulated", bytes({0x02, 0, 0}), bytes({0x01, 0x01})},
    };
    for (const auto& c : cases) {
        // Names the failing row, which the line number alone would not tell inside a loop.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(one(c.frame), c.reply);
    }
    // Since air collects over the whole loop, one check at the end covers each row.
    EXPECT_TRUE(air.empty()) << "no failed command may transmit";
}

TEST_F(SimRadioTest, SelfInfoLayout) {
    auto f = one(app_start_frame());
    // 58 fixed bytes and then the name, which runs to the end of the frame without a terminator.
    ASSERT_EQ(f.size(), 58u + 5);
    EXPECT_EQ(f[0], 0x05);
    EXPECT_EQ(f[1], 1);  // chat node
    EXPECT_EQ(ByteVec(f.begin() + 4, f.begin() + 36),
              ByteVec(radio.identity().public_key().begin(), radio.identity().public_key().end()));
    mc::ByteReader r(f);
    // From 48, two 32-bit values and two skipped bytes lead to 48 + 4 + 4 + 2 = 58, where the name
    // starts.
    r.skip(48);
    EXPECT_EQ(r.u32(), 869525u);
    EXPECT_EQ(r.u32(), 250000u);
    r.skip(2);
    EXPECT_EQ(mc::to_string(r.rest()), "Alice");
}

TEST_F(SimRadioTest, DeviceInfoReportsSlotsAndSetsTheFrameLayout) {
    // The second byte is the protocol version the client asks for. The radio remembers it, and
    // from 3 on it hands out queued messages in the newer layout.
    auto f = one(bytes({0x16, 0x03}));
    ASSERT_EQ(f.size(), 82u);
    EXPECT_EQ(f[0], 0x0D);
    EXPECT_EQ(f[1], 13);
    EXPECT_EQ(f[3], 40);
    EXPECT_EQ(radio.app_target_ver(), 3);

    // With 8 slots the last valid index is 7, so the limit follows the configuration and is not
    // fixed at 40.
    Radio small(make_cfg("Bob", 8));
    std::vector<ByteVec> a;
    EXPECT_EQ(small.handle_command(bytes({0x16, 0x01}), a).at(0)[3], 8);
    EXPECT_EQ(small.handle_command(bytes({0x1F, 7}), a).at(0)[0], 0x12);
    EXPECT_EQ(small.handle_command(bytes({0x1F, 8}), a).at(0), bytes({0x01, 0x02}));
}

TEST_F(SimRadioTest, FreshChannelTable) {
    auto slot0 = one(bytes({0x1F, 0}));
    ByteVec expect = bytes({0x12, 0x00});
    expect = cat(expect, "Public");
    // The name field is 32 bytes wide: 2 header bytes + 32 = 34, and the 16-byte secret brings the
    // reply to 50.
    expect.resize(34, 0);
    expect.insert(expect.end(), mc::kPublicChannelSecret.begin(), mc::kPublicChannelSecret.end());
    EXPECT_EQ(slot0, expect);

    auto slot5 = one(bytes({0x1F, 5}));
    ASSERT_EQ(slot5.size(), 50u);
    EXPECT_EQ(slot5[1], 5);
    EXPECT_EQ(slot5[2], 0) << "an empty name";
    // Replies are built in one reused buffer, and an empty name writes only its terminator. That
    // overwrites the 'P' of "Public" and leaves the rest, so slot 0 must be read just before slot
    // 5.
    EXPECT_EQ(mc::to_string(mc::ByteSpan(slot5).subspan(3, 5)), "ublic") << "left over from slot 0's reply";
    EXPECT_EQ(ByteVec(slot5.begin() + 34, slot5.end()), ByteVec(16, 0));
}

TEST_F(SimRadioTest, ChannelNameFieldKeepsLeftoversAfterItsNul) {
    one(app_start_frame());  // leaves the public key in the frame buffer
    auto f = one(bytes({0x1F, 5}));
    ASSERT_EQ(f.size(), 50u);
    EXPECT_EQ(f[2], 0);
    auto key = radio.identity().public_key();
    // The public key sits at bytes 4 to 35 of the self info and the name field covers 2 to 33, so
    // the first 30 key bytes show through at 4 to 33.
    EXPECT_EQ(ByteVec(f.begin() + 4, f.begin() + 34), ByteVec(key.begin(), key.begin() + 30))
        << "bytes after the terminator come from the previous frame, as on the firmware";
    // A client that stops at the terminator still reads an empty name.
    EXPECT_EQ(mc::ByteReader(mc::ByteSpan(f).subspan(2)).cstring(32), "");
    EXPECT_EQ(ByteVec(f.begin() + 34, f.end()), ByteVec(16, 0));
}

TEST_F(SimRadioTest, SetChannelThenRead) {
    ByteVec f = bytes({0x20, 3});
    f = cat(f, "CWNet");
    f.resize(34, 0);
    // The secret comes from "#cwnet" while the slot is called "CWNet": the radio stores both as
    // given and does not derive one from the other.
    auto key = mc::hashtag_channel_secret("#cwnet");
    f.insert(f.end(), key.begin(), key.end());
    EXPECT_EQ(one(f), bytes({0x00}));
    auto back = one(bytes({0x1F, 3}));
    // Skips code and index, then compares the whole name field, zeros after the terminator
    // included. A longer reply requested earlier in this test could leave other bytes there and
    // break the match.
    EXPECT_EQ(ByteVec(back.begin() + 2, back.end()), ByteVec(f.begin() + 2, f.end()));

    ByteVec too_long = f;
    // 2 + 32 + 32 = 66 bytes. The longer secret is refused rather than cut to 16 bytes.
    too_long.resize(66, 0);  // a 32-byte secret
    EXPECT_EQ(one(too_long), bytes({0x01, 0x01}));
    f[1] = 40;
    EXPECT_EQ(one(f), bytes({0x01, 0x02}));
}

TEST_F(SimRadioTest, RenameCutsAt31BytesAndCanBeRefused) {
    std::string long_name(40, 'N');
    EXPECT_EQ(one(cat(bytes({0x08}), long_name)), bytes({0x00}));
    EXPECT_EQ(radio.name(), std::string(31, 'N'));
    // A cut in the middle of a UTF-8 character is kept as the firmware keeps it.
    std::string umlauts = std::string(30, 'x') + "\xC3\xA4";
    // 30 + 2 = 32 bytes, one too many, so only the first byte of the two-byte character survives.
    one(cat(bytes({0x08}), umlauts));
    EXPECT_EQ(radio.name(), std::string(30, 'x') + "\xC3");

    // The value set here becomes the reason byte of the error reply, and the old name must stay.
    radio.set_refuse_rename(std::uint8_t{5});
    EXPECT_EQ(one(cat(bytes({0x08}), "Carol")), bytes({0x01, 0x05}));
    EXPECT_EQ(radio.name(), std::string(30, 'x') + "\xC3");
}

TEST_F(SimRadioTest, ChannelSendBuildsTheFirmwarePacket) {
    // The worked example: Alice, "Hello", slot 0, t = 1700000000.
    EXPECT_EQ(one(bytes({0x03, 0x00, 0x00, 0x00, 0xF1, 0x53, 0x65, 'H', 'e', 'l', 'l', 'o'})), bytes({0x00}));
    ASSERT_EQ(air.size(), 1u);
    // Time, type and text are 4 + 1 + 12 = 17 bytes, padded to two 16-byte cipher blocks; with 5
    // bytes in front that makes 37. The bytes can be compared exactly because the same key, time
    // and text encrypt to the same result.
    EXPECT_EQ(mc::to_hex(air[0]),
              "1500114ac1e93ae88fa605bdcba4bf19f546519e30a10f37a224f5064d772354633c4c1f22");
}

TEST_F(SimRadioTest, ChannelTextIsCutTo160BytesWithTheNamePrefix) {
    std::string text(169, 'a');  // the longest text a 176-byte frame holds
    one(cat(bytes({0x03, 0x00, 0x00, 1, 0, 0, 0}), text));
    ASSERT_EQ(air.size(), 1u);
    auto p = mc::parse_packet(air[0]).packet;
    ASSERT_TRUE(p);
    auto msg = mc::decrypt_group_text(mc::kPublicChannelSecret, p->payload);
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->text.size(), 160u);
    // The limit counts the prefix: "Alice: " takes 7 bytes, which leaves 153 of the 169 letters.
    EXPECT_EQ(msg->text, "Alice: " + std::string(160 - 7, 'a'));
}

TEST_F(SimRadioTest, OwnPacketEchoIsLoggedButNotQueued) {
    one(bytes({0x03, 0x00, 0x00, 1, 0, 0, 0, 'h', 'i'}));
    auto p = *mc::parse_packet(air[0]).packet;
    // A repeater's copy differs from the sent packet in its path, and the radio must still
    // recognise it as its own.
    p.path = {0xA7};
    auto echo = mc::build_packet(p);
    auto out = radio.hear(echo, 7.25, -85);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0][0], 0x88);
    EXPECT_EQ(out[0][1], 0x1D);  // 7.25 dB * 4
    EXPECT_EQ(out[0][2], 0xAB);  // -85 dBm
    EXPECT_EQ(ByteVec(out[0].begin() + 3, out[0].end()), echo);
    EXPECT_EQ(radio.queued(), 0u);
}

// Builds the packet another station would send. The timestamp is fixed, so equal arguments give
// the same message again; tests that need distinct messages must vary the station, text or key.
ByteVec packet_from(std::string_view station, std::string_view text, const Secret& key, ByteVec path = {}) {
    mc::GroupText gt;
    gt.timestamp = 1700000100;
    gt.text = mc::compose_channel_text(station, text);
    mc::Packet p;
    p.payload = mc::encrypt_group_text(key, gt);
    p.path = std::move(path);
    return mc::build_packet(p);
}

TEST_F(SimRadioTest, HeardMessageIsQueuedOnceInTheAskedLayout) {
    // Must come before the message is read, as it selects the layout with the SNR byte that is
    // expected below.
    one(bytes({0x16, 0x03}));
    auto pkt = packet_from("W1AW", "v1|x", mc::kPublicChannelSecret, {0xA7});
    auto out = radio.hear(pkt, -7.5, -100);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0][1], 0xE2);  // -7.5 dB * 4
    EXPECT_EQ(out[1], bytes({0x83}));
    // A second copy through another repeater: logged, not queued again.
    auto p2 = *mc::parse_packet(pkt).packet;
    p2.path = {0xB1, 0xC2};
    EXPECT_EQ(radio.hear(mc::build_packet(p2), 1, -90).size(), 1u);
    EXPECT_EQ(radio.queued(), 1u);

    auto msg = one(bytes({0x0A}));
    // After the code come SNR, two zero bytes, slot, path length 1 for the single hop, text type
    // and the time 1700000100 as 64 F1 53 65; the text starts at byte 11.
    ByteVec expect = bytes({0x11, 0xE2, 0, 0, 0x00, 0x01, 0x00, 0x64, 0xF1, 0x53, 0x65});
    EXPECT_EQ(msg, cat(expect, "W1AW: v1|x"));
    // An empty queue answers with 0x0A, which is how a client knows to stop asking.
    EXPECT_EQ(one(bytes({0x0A})), bytes({0x0A}));

    // Legacy layout before any DEVICE_QUERY >= 3.
    Radio legacy(make_cfg("Bob"));
    legacy.hear(pkt, 1, -90);
    std::vector<ByteVec> a;
    auto old = legacy.handle_command(bytes({0x0A}), a).at(0);
    // The old layout lacks the SNR and the two zero bytes, so the text starts at byte 8.
    EXPECT_EQ(old, cat(bytes({0x08, 0x00, 0x01, 0x00, 0x64, 0xF1, 0x53, 0x65}), "W1AW: v1|x"));
}

TEST_F(SimRadioTest, ForeignChannelIsOnlyLogged) {
    auto pkt = packet_from("W1AW", "secret", mc::hashtag_channel_secret("#elsewhere"));
    auto out = radio.hear(pkt, 1, -90);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0][0], 0x88);
    EXPECT_EQ(radio.queued(), 0u);
}

TEST_F(SimRadioTest, FullQueueDropsTheOldestMessage) {
    RadioConfig c = make_cfg("Bob");
    c.queue_size = 2;
    Radio r(c);
    // The three messages differ only in text, which is enough for them not to count as duplicates.
    for (const char* t : {"one", "two", "three"})
        r.hear(packet_from("X", t, mc::kPublicChannelSecret), 1, -90);
    EXPECT_EQ(r.queued(), 2u);
    std::vector<ByteVec> a;
    auto first = r.handle_command(bytes({0x0A}), a).at(0);
    EXPECT_EQ(mc::to_string(mc::ByteSpan(first).subspan(8)), "X: two");
}

TEST_F(SimRadioTest, GarbageFromTheAirIsLoggedAndIgnored) {
    auto out = radio.hear(bytes({0xFF, 0x00}), 1, -90);  // version 3: dropped after the log
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0][0], 0x88);
    // A log frame puts 3 bytes before the packet and a frame holds 176, hence the limit of 173.
    ByteVec big(200, 0x15);
    EXPECT_TRUE(radio.hear(big, 1, -90).empty()) << "packets over 173 bytes are not logged";
}

TEST_F(SimRadioTest, AdvertFromAnotherNodeIsPushedOncePerTimestamp) {
    Identity other("W1AW");
    auto adv = build_advert_packet(other, 1700000200, "W1AW", true);
    auto out = radio.hear(adv, 1, -90);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1][0], 0x80);
    EXPECT_EQ(ByteVec(out[1].begin() + 1, out[1].end()),
              ByteVec(other.public_key().begin(), other.public_key().end()));
    // The same advert over another path gives only the log frame, so the path plays no part in
    // deciding what is new.
    auto p = *mc::parse_packet(adv).packet;
    p.path = {0x01};
    EXPECT_EQ(radio.hear(mc::build_packet(p), 1, -90).size(), 1u);
    // A replayed older advert is not news either.
    EXPECT_EQ(radio.hear(build_advert_packet(other, 1700000100, "W1AW", true), 1, -90).size(), 1u);
}

TEST_F(SimRadioTest, TimeAndBattery) {
    // 0x6553F200 is 256 seconds past the starting clock and is accepted. The clock may run on
    // before it is read back, so the check below is "at least".
    EXPECT_EQ(one(bytes({0x06, 0x00, 0xF2, 0x53, 0x65})), bytes({0x00}));
    auto t = one(bytes({0x05}));
    ASSERT_EQ(t.size(), 5u);
    EXPECT_EQ(t[0], 0x09);
    EXPECT_GE(mc::ByteReader(mc::ByteSpan(t).subspan(1)).u32(), 0x6553F200u);
    EXPECT_EQ(one(bytes({0x14})), bytes({0x0C, 0xAC, 0x0F, 12, 0, 0, 0, 0, 4, 0, 0}));
}

TEST_F(SimRadioTest, SelfAdvertIsTransmitted) {
    EXPECT_EQ(one(bytes({0x07, 0x01})), bytes({0x00}));
    EXPECT_EQ(one(bytes({0x07})), bytes({0x00}));
    ASSERT_EQ(air.size(), 2u);
    // The argument 1 asks for a flood advert; without it the advert goes out with the direct
    // route.
    auto flood = *mc::parse_packet(air[0]).packet;
    auto zero_hop = *mc::parse_packet(air[1]).packet;
    EXPECT_EQ(flood.route_type, mc::route::kFlood);
    EXPECT_EQ(zero_hop.route_type, mc::route::kDirect);
    EXPECT_EQ(flood.payload_type, mc::payload_type::kAdvert);
}

}  // namespace
}  // namespace velkor::radiosim

namespace velkor::radiosim {
namespace {

TEST(SimRadioRandomInput, RandomFramesAndPacketsNeverBreakTheRadio) {
    RadioConfig c;
    c.id = "A";
    c.name = "Alice";
    Radio r(c);
    // The fixed seed gives the same sequence on each run, so a failure can be repeated.
    std::mt19937 rng(4242);
    std::vector<ByteVec> air;
    const std::uint8_t codes[] = {0x01, 0x03, 0x05, 0x06, 0x07, 0x08, 0x0A, 0x14, 0x16, 0x1F, 0x20};
    for (int i = 0; i < 20000; ++i) {
        ByteVec f(1 + rng() % 176);
        for (auto& b : f) b = static_cast<std::uint8_t>(rng());
        // A random first byte would seldom hit one of the 11 listed codes, so about half the
        // frames get one to reach the handlers behind them.
        if (rng() % 2) f[0] = codes[rng() % std::size(codes)];
        auto out = r.handle_command(f, air);
        ASSERT_FALSE(out.empty()) << "every command gets an answer";
        for (const auto& o : out) ASSERT_LE(o.size(), 176u);

        // Lengths run from 0 to 259, covering the empty packet and those beyond the logging limit.
        ByteVec pkt(rng() % 260);
        for (auto& b : pkt) b = static_cast<std::uint8_t>(rng());
        // Half the packets start with the header byte of a real channel message, to get past the
        // first checks of the parser.
        if (!pkt.empty() && rng() % 2) pkt[0] = 0x15;
        for (const auto& o : r.hear(pkt, 1, -90)) ASSERT_LE(o.size(), 176u);
    }
    // After all that input the name must still respect its 31-byte cut and the queue its default
    // bound.
    EXPECT_LE(r.name().size(), 31u);
    EXPECT_LE(r.queued(), 16u);
}

}  // namespace
}  // namespace velkor::radiosim
