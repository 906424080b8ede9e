/*
 * Pins the radio link's frame formats byte by byte, from both ends. Command builders are compared
 * with fixed hex, and the radio-side parsers are then fed what those builders produce. Reply and
 * push frames are parsed from literal bytes, in several tests rebuilt, and then cut short or given
 * another code to show what is refused. A parser reports refusal through an empty result, so a
 * test asserts the result before reading its fields, or dereferences it directly where the frame
 * is known to be good.
 */
#include <gtest/gtest.h>

#include <functional>

#include "radio/meshcore/codes.h"
#include "radio/meshcore/commands.h"
#include "radio/meshcore/frame_codec.h"
#include "radio/meshcore/messages.h"

namespace velkor::meshcore {
namespace {

// Puts a bare command into the client's outer frame: byte 3c, then the length in two bytes, low
// byte first. The device query 1603 is two bytes long, so it becomes 3c 0200 1603.
std::string wire(const ByteVec& frame) {
    return to_hex(encode_client_frame(frame));
}

TEST(Commands, BuildTheDocumentedWireBytes) {
    struct Case {
        const char* what;
        ByteVec frame;
        const char* hex;
    };
    // Numbers inside the commands are little-endian as well: 1700000000 is 0x6553F100 and goes out
    // as 00f15365. "send Hello" has 3 head bytes, 4 of time and 5 of text, hence the length 0c00.
    const Case cases[] = {
        {"app start", build_app_start("mccli"), "3c0d0001032020202020206d63636c69"},
        {"device query", build_device_query(3), "3c02001603"},
        {"send Hello", build_send_channel_text(0, 1700000000, "Hello"),
         "3c0c00030000"
         "00f15365"
         "48656c6c6f"},
        {"rename Alice", build_set_advert_name("Alice"), "3c060008416c696365"},
        {"set time", build_set_device_time(1700000000), "3c05000600f15365"},
        {"get channel 3", build_get_channel(3), "3c02001f03"},
        {"zero-hop advert", build_send_self_advert(false), "3c010007"},
        {"flood advert", build_send_self_advert(true), "3c02000701"},
        {"battery", build_get_battery(), "3c010014"},
        {"sync next", build_sync_next_message(), "3c01000a"},
    };
    for (const auto& c : cases) EXPECT_EQ(wire(c.frame), c.hex) << c.what;
    // The text follows 7 bytes of head and time, so 169 characters fill a 176-byte command and one
    // more must throw. Outgoing text is refused here, not cut.
    EXPECT_THROW(build_send_channel_text(0, 0, std::string(170, 'x')), std::invalid_argument);
    EXPECT_NO_THROW(build_send_channel_text(0, 0, std::string(169, 'x')));
}

TEST(Commands, RadioSideParsersFollowFirmwareLengthChecks) {
    EXPECT_FALSE(parse_app_start(from_hex("01")));
    EXPECT_EQ(parse_app_start(build_app_start("test"))->app_name, "test");
    auto send = parse_send_channel_text(build_send_channel_text(2, 1700000000, "Hi"));
    ASSERT_TRUE(send);
    EXPECT_EQ(send->channel, 2);
    EXPECT_EQ(send->timestamp, 1700000000u);
    EXPECT_EQ(send->text, "Hi");
    // The frame ends after two of the four timestamp bytes.
    EXPECT_FALSE(parse_send_channel_text(from_hex("030000f153")));
    // A 40-character name comes back as 31 characters: an overlong name is shortened, while
    // overlong text throws.
    EXPECT_EQ(parse_set_advert_name(build_set_advert_name(std::string(40, 'N')))->name.size(), 31u);
    EXPECT_FALSE(parse_set_advert_name(from_hex("08")));
    auto sc = parse_set_channel(build_set_channel(5, "#test", hashtag_channel_secret("#test")));
    ASSERT_TRUE(sc);
    EXPECT_EQ(sc->index, 5);
    EXPECT_EQ(sc->name, "#test");
    EXPECT_EQ(sc->secret, hashtag_channel_secret("#test"));
    // Padding the frame to 66 bytes makes it look like one with a longer secret. It has to be
    // refused, not read as a normal frame with bytes to spare.
    ByteVec long_secret = build_set_channel(1, "x", kPublicChannelSecret);
    long_secret.resize(66, 0);
    EXPECT_FALSE(parse_set_channel(long_secret));
    EXPECT_TRUE(parse_send_self_advert(from_hex("0701"))->flood);
    // The value 02 is not flood, so the flag is more than a test for nonzero.
    EXPECT_FALSE(parse_send_self_advert(from_hex("0702"))->flood);
}

TEST(Messages, SelfInfoSyntheticExample) {
    ByteVec f = from_hex("050116 16 a1b2c3d4");
    // The key starts at offset 4 and takes 32 bytes. Only its first four are given, and the resize
    // fills the rest with zeros up to offset 36.
    f.resize(4 + 32, 0);
    // Little-endian fields, signed for the position: 402bfeff is 0xFFFE2B40, which is -120000.
    // These 22 fixed bytes are followed by the name, which runs to the end of the frame, giving 36
    // + 22 + 5 = 63 bytes.
    ByteVec tail = from_hex("e0d31103 402bfeff 00000000 f2440d00 24f40000 0808 416c696365");
    f.insert(f.end(), tail.begin(), tail.end());
    ASSERT_EQ(f.size(), 63u);
    auto s = parse_self_info(f);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->lat_e6, 51500000);
    EXPECT_EQ(s->lon_e6, -120000);
    EXPECT_EQ(s->radio_freq_khz, 869618u);
    EXPECT_EQ(s->radio_bw_hz, 62500u);
    EXPECT_EQ(s->radio_sf, 8);
    EXPECT_EQ(s->radio_cr, 8);
    EXPECT_EQ(s->name, "Alice");
    EXPECT_EQ(build_self_info(*s), f);
    // The fixed part is 58 bytes, so 57 is one short even for an empty name.
    EXPECT_FALSE(parse_self_info(ByteVec(f.begin(), f.begin() + 57)));
}

TEST(Messages, ChannelInfoOfAFreshRadio) {
    ByteVec f = from_hex("1200 5075626c6963");
    // The name field covers offsets 2 to 33 and is padded with zeros; the secret follows at 34.
    f.resize(34, 0);
    f.insert(f.end(), kPublicChannelSecret.begin(), kPublicChannelSecret.end());
    EXPECT_EQ(build_channel_info({0, "Public", kPublicChannelSecret}), f);
    // Leftover bytes after the NUL are not part of the name.
    f[10] = 'Z';
    // "Public" fills offsets 2 to 7 and its NUL is at 8, so the byte just changed at offset 10
    // lies beyond the end of the name.
    auto c = parse_channel_info(f);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->name, "Public");
    EXPECT_EQ(c->secret, kPublicChannelSecret);
    EXPECT_FALSE(parse_channel_info(ByteVec(f.begin(), f.end() - 1)));
}

TEST(Messages, BatteryBothForms) {
    // 4012 is 0x0FAC, sent as ac0f; the two storage figures take four bytes each.
    EXPECT_EQ(to_hex(build_battery(4012, 12, 1024)), "0cac0f0c00000000040000");
    auto b = parse_battery(from_hex("0cac0f0c00000000040000"));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->millivolts, 4012);
    EXPECT_EQ(b->used_kb, 12u);
    EXPECT_EQ(b->total_kb, 1024u);
    // The short form stops after the millivolts. It is still valid, with the storage figures left
    // unset.
    auto old = parse_battery(from_hex("0cac0f"));
    ASSERT_TRUE(old);
    EXPECT_FALSE(old->used_kb);
    EXPECT_FALSE(parse_battery(from_hex("0cac")));
}

TEST(Messages, ChannelMessageV3AndLegacy) {
    ChannelMessage m{true, 0x1D, 0, 1, 0, 1700000000, "Alice: Hello"};
    EXPECT_EQ(to_hex(build_channel_message(m)), "111d000000010000f15365416c6963653a2048656c6c6f");
    // The older form has another code and lacks the SNR byte and the two zero bytes after it, so
    // it is three bytes shorter.
    m.v3 = false;
    EXPECT_EQ(to_hex(build_channel_message(m)),
              "08000100"
              "00f15365"
              "416c6963653a2048656c6c6f");
    auto back = parse_channel_message(from_hex("111d000000010000f15365416c6963653a2048656c6c6f"));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->snr_x4, 0x1D);
    EXPECT_EQ(back->text, "Alice: Hello");
    // An overlong received message is cut to the frame limit, unlike outgoing text, which throws.
    m.text = std::string(300, 'y');
    EXPECT_EQ(build_channel_message(m).size(), kMaxFrameSize);
}

TEST(Messages, RxLogPushAndLimit) {
    ByteVec pkt = from_hex("1501a7114ac1");
    auto f = build_rx_log({0x1D, -85, pkt});
    ASSERT_TRUE(f);
    // The RSSI is a signed byte: ab is 171, and 171 - 256 = -85.
    EXPECT_EQ(to_hex(*f), "881dab1501a7114ac1");
    auto r = parse_rx_log(*f);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->snr_x4, 29);
    EXPECT_EQ(r->rssi, -85);
    EXPECT_EQ(r->packet, pkt);
    // Three bytes come before the packet, so 173 bytes make a 176-byte frame. With 174 the builder
    // gives an empty result; it does not cut the packet, as a shortened one would be misleading in
    // a log.
    EXPECT_TRUE(build_rx_log({0, 0, ByteVec(173, 1)}));
    EXPECT_FALSE(build_rx_log({0, 0, ByteVec(174, 1)}));
}

TEST(Messages, DeviceInfoRoundTripAndShortForm) {
    DeviceInfo d;
    EXPECT_EQ(d.firmware_ver_code, 0);  // nothing is assumed about a radio
    EXPECT_TRUE(d.version.empty());
    d.firmware_ver_code = 13;
    // 350 does not fit in one byte, so the round trip shows that larger counts survive the
    // encoding.
    d.max_contacts = 350;
    d.version = "v1.17.1";
    d.model = "Simulated Companion";
    d.max_channels = 8;
    auto f = build_device_info(d);
    EXPECT_EQ(f.size(), 82u);
    auto back = parse_device_info(f);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->max_channels, 8);
    EXPECT_EQ(back->max_contacts, 350);
    EXPECT_EQ(back->model, "Simulated Companion");
    EXPECT_EQ(back->version, "v1.17.1");
    EXPECT_EQ(back->firmware_ver_code, 13);
    // Four bytes are enough to learn the channel count, here the last byte; the texts then stay
    // empty.
    auto short_form = parse_device_info(from_hex("0d020a08"));
    ASSERT_TRUE(short_form);
    EXPECT_EQ(short_form->max_channels, 8);
    EXPECT_TRUE(short_form->version.empty());
}

TEST(Messages, OkErrAndTime) {
    // A bare OK is valid and carries no value, which differs from a refused frame: the outer
    // result is present, the inner one is not.
    EXPECT_FALSE(parse_ok(from_hex("00"))->value);
    EXPECT_EQ(parse_ok(from_hex("0005000000"))->value, 5u);
    EXPECT_EQ(parse_err(from_hex("0102")), 2);
    EXPECT_FALSE(parse_err(from_hex("0002")));
    EXPECT_FALSE(parse_ok(from_hex("01")));
    EXPECT_EQ(error_code_name(2), "ERR_CODE_NOT_FOUND");
    EXPECT_EQ(parse_curr_time(build_curr_time(1700000000)), 1700000000u);
}

// Every reply and push parser: a well-formed frame, the same frame one byte
// short of its layout, and the frame under another code.
TEST(Messages, EachParserChecksCodeAndLength) {
    ByteVec contact(148, 0);
    contact[0] = 0x03;
    contact[35] = 0x41;  // out_path_len: 2-byte hashes, one hop
    // One hop of two bytes uses offsets 36 and 37. The zeros up to the name at offset 100 are
    // unused path space and must not show up in out_path.
    contact[36] = 0xAA;
    contact[37] = 0xBB;
    contact[100] = 'Z';
    ByteVec key_push(33, 0x5A);
    key_push[0] = 0x80;
    struct Case {
        const char* what;
        ByteVec frame;
        std::function<bool(ByteSpan)> parses;
    };
    // These frames have the smallest size their layout allows, with no text or data at the end.
    // With a trailing "hi", say, dropping the last byte would still leave a valid frame and the
    // length check below would prove nothing.
    std::vector<Case> cases = {
        {"sent", from_hex("06 01 01020304 e8030000"), [](ByteSpan f) { return parse_sent(f).has_value(); }},
        {"contact message v3", from_hex("10 f4 0000 a1a2a3a4a5a6 ff 00 00f15365"),
         [](ByteSpan f) { return parse_contact_message(f).has_value(); }},
        {"contact message", from_hex("07 a1a2a3a4a5a6 02 00 00f15365"),
         [](ByteSpan f) { return parse_contact_message(f).has_value(); }},
        {"channel data", from_hex("1b 08 0000 03 00 3412 00"),
         [](ByteSpan f) { return parse_channel_data(f).has_value(); }},
        {"contact", contact, [](ByteSpan f) { return parse_contact(f).has_value(); }},
        {"key push", key_push, [](ByteSpan f) { return parse_key_push(f).has_value(); }},
        {"send confirmed", from_hex("82 01020304 10000000"),
         [](ByteSpan f) { return parse_send_confirmed(f).has_value(); }},
        {"raw data", from_hex("84 1d ab ff"), [](ByteSpan f) { return parse_raw_data(f).has_value(); }},
        {"channel message", from_hex("08 00 01 00 00f15365"),
         [](ByteSpan f) { return parse_channel_message(f).has_value(); }},
        {"self info", build_self_info(SelfInfo{}), [](ByteSpan f) { return parse_self_info(f).has_value(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ByteSpan f(c.frame);
        EXPECT_TRUE(c.parses(f));
        EXPECT_FALSE(c.parses(f.first(f.size() - 1)));
        ByteVec other = c.frame;
        // No case in the table uses 0x7F. Swapping in another case's code could fail to show
        // anything, since the message parsers accept two codes.
        other[0] = 0x7F;
        EXPECT_FALSE(c.parses(other));
    }

    auto parsed = parse_contact(contact);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(to_hex(parsed->out_path), "aabb");
    EXPECT_EQ(parsed->name, "Z");
    // With type 02 the four bytes after the time are a signature, and the text starts behind them.
    // The SNR byte f4 reads as 244 - 256 = -12.
    auto msg = parse_contact_message(from_hex("10 f4 0000 a1a2a3a4a5a6 ff 02 00f15365 c1c2c3c4 6869"));
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->snr_x4, -12);
    EXPECT_EQ(to_hex(*msg->signature), "c1c2c3c4");
    EXPECT_EQ(msg->text, "hi");
    auto data = parse_channel_data(from_hex("1b 08 0000 03 00 3412 05 abcd"));
    ASSERT_TRUE(data);
    EXPECT_EQ(data->data_type, 0x1234);
    EXPECT_EQ(to_hex(data->data), "abcd");  // announced 5, the frame holds 2
    EXPECT_EQ(parse_contacts_start(from_hex("02 05000000")), std::optional<std::uint32_t>(5));
    // A lone code byte is accepted here, but its value is missing, so both levels of the result
    // are checked.
    auto end = parse_end_of_contacts(from_hex("04"));
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
    EXPECT_FALSE(parse_contacts_start(from_hex("04")));
}

}  // namespace
}  // namespace velkor::meshcore
