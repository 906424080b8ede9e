// Reading the simulator's configuration from command-line definitions and JSON.
#include <gtest/gtest.h>

#include "radio/meshcore/channel_crypto.h"
#include "tools/radio_sim/sim_config.h"

namespace velkor::radiosim {
namespace {

TEST(SimConfig, RadioSpecWithEveryOption) {
    // The two literals form one definition. Commas part the options, so the name may hold a space,
    // and hears lists its nodes with "+".
    auto r = parse_radio_def(
        "A:Alice Smith,tcp=5000,pty-link=/tmp/ra,channels=8,battery=3700,clock=1700000000,"
        "snr=-2.5,rssi=-110,queue=4,tcpq=4,fw=11,hears=R1+B");
    EXPECT_EQ(r.id, "A");
    EXPECT_EQ(r.name, "Alice Smith");
    EXPECT_EQ(r.tcp_port, 5000);
    // Only pty-link was given, so naming a link also switches the terminal on.
    EXPECT_TRUE(r.pty);
    EXPECT_EQ(r.pty_symlink, "/tmp/ra");
    EXPECT_EQ(r.max_channels, 8);
    EXPECT_EQ(r.battery_mv, 3700);
    EXPECT_EQ(r.clock, 1700000000u);
    EXPECT_DOUBLE_EQ(r.snr, -2.5);
    EXPECT_EQ(r.rssi, -110);
    EXPECT_EQ(r.queue_size, 4);
    EXPECT_EQ(r.tcp_queue, 4);
    EXPECT_EQ(r.firmware_ver_code, 11);
    EXPECT_EQ(r.hears, (std::vector<std::string>{"R1", "B"}));

    // An id alone is enough. The port is then -1, which differs from an explicit 0, and there are
    // 40 channel slots.
    auto bare = parse_radio_def("B");
    EXPECT_EQ(bare.tcp_port, -1);
    EXPECT_FALSE(bare.pty);
    EXPECT_EQ(bare.max_channels, 40);
}

TEST(SimConfig, BadSpecsAreRefusedWithTheReason) {
    const char* radios[] = {"", ":Alice", "A,tcp=x", "A,colour=red", "A,snr=loud"};
    for (const char* s : radios) EXPECT_THROW(parse_radio_def(s), std::invalid_argument) << s;
    // A hash is a single byte in hex: "zz" has no hex digits and "abc" has one digit too many.
    const char* repeaters[] = {"", "R1,hash=zz", "R1,hash=abc", "R1,speed=3"};
    for (const char* s : repeaters) EXPECT_THROW(parse_repeater_def(s), std::invalid_argument) << s;
}

TEST(SimConfig, ChannelSpecs) {
    SimConfig cfg;
    cfg.radios = {parse_radio_def("A"), parse_radio_def("B")};
    // "*" adds the channel to each radio already in cfg, so A ends up with one channel and B,
    // after the next line, with two.
    apply_channel_def(cfg, "*:2:#cwnet");
    apply_channel_def(cfg, "B:3:Club:000102030405060708090a0b0c0d0e0f");
    ASSERT_EQ(cfg.radios[0].channels.size(), 1u);
    // No key was given, so it is derived from the hashtag name.
    EXPECT_EQ(cfg.radios[0].channels[0].secret, meshcore::hashtag_channel_secret("#cwnet"));
    ASSERT_EQ(cfg.radios[1].channels.size(), 2u);
    // The 32 hex digits give 16 bytes, and the last pair, 0f, lands at index 15.
    EXPECT_EQ(cfg.radios[1].channels[1].secret[15], 0x0f);
    // "Public" has a fixed key of its own.
    EXPECT_EQ(secret_for_name("Public"), meshcore::kPublicChannelSecret);

    // In turn: an unknown radio, no name, a slot that is not a number, and a key of five digits
    // instead of 32.
    EXPECT_THROW(apply_channel_def(cfg, "C:1:X"), std::invalid_argument);
    EXPECT_THROW(apply_channel_def(cfg, "A:1"), std::invalid_argument);
    EXPECT_THROW(apply_channel_def(cfg, "A:x:Name"), std::invalid_argument);
    EXPECT_THROW(apply_channel_def(cfg, "A:1:Name:12345"), std::invalid_argument);
}

TEST(SimConfig, LinkSignals) {
    // The fields are sender, receiver, SNR and RSSI; "*" as the receiver is kept as it stands.
    auto l = parse_link_def("R1:*:-4.5:-112");
    EXPECT_EQ(l.from, "R1");
    EXPECT_EQ(l.to, "*");
    EXPECT_DOUBLE_EQ(l.snr, -4.5);
    EXPECT_EQ(l.rssi, -112);
    // These lack the RSSI, have a word for the SNR, leave the sender empty, or carry a fifth
    // field.
    for (const char* bad : {"R1:B:1", "R1:B:x:-90", ":B:1:-90", "R1:B:1:-90:7"})
        EXPECT_THROW(parse_link_def(bad), std::invalid_argument) << bad;

    // The second link has no "to", which reads as "*". Its SNR of 40 gets through parsing, because
    // ranges are checked only by validate.
    auto cfg = parse_config_json(R"({"radios": [{"id": "B"}],
                                    "links": [{"from": "W1AW", "to": "B", "snr": 2.5, "rssi": -99},
                                              {"from": "R1", "snr": 40, "rssi": -99}]})");
    ASSERT_EQ(cfg.links.size(), 2u);
    EXPECT_EQ(cfg.links[1].to, "*");
    EXPECT_THROW(validate(cfg), std::invalid_argument) << "SNR 40 is out of range";
    cfg.links.pop_back();
    // The remaining link comes from W1AW, which is no radio or repeater here, and still passes. A
    // receiver is checked more strictly: "Q" is refused below.
    EXPECT_NO_THROW(validate(cfg));
    cfg.links[0].to = "Q";
    EXPECT_THROW(validate(cfg), std::invalid_argument);
}

TEST(SimConfig, JsonFile) {
    auto cfg = parse_config_json(R"({
        "control_port": 0, "airtime_ms": 1,
        "radios": [{"id": "A", "name": "Alice", "tcp_port": 0, "pty": true,
                    "channels": [{"slot": 1, "name": "#cw"},
                                 {"slot": 2, "name": "K", "secret": "ffffffffffffffffffffffffffffffff"}]},
                   {"id": "B", "max_channels": 8, "hears": ["R1"]}],
        "repeaters": [{"id": "R1", "hash": "a7"}]})");
    ASSERT_EQ(cfg.radios.size(), 2u);
    EXPECT_EQ(cfg.control_port, 0);
    EXPECT_EQ(cfg.airtime_ms, 1);
    EXPECT_EQ(cfg.radios[0].channels.size(), 2u);
    EXPECT_EQ(cfg.radios[0].channels[1].secret[0], 0xff);
    EXPECT_EQ(cfg.radios[1].hears, std::vector<std::string>{"R1"});
    ASSERT_EQ(cfg.repeaters.size(), 1u);
    // The hash is read as hex, so "a7" becomes 167.
    EXPECT_EQ(cfg.repeaters[0].hash, std::uint8_t{0xa7});
    // B hears R1, which is valid because R1 is defined as a repeater in the same file.
    EXPECT_NO_THROW(validate(cfg));
}

TEST(SimConfig, BrokenJsonAndBadValuesAreClearErrors) {
    // Broken syntax, a wrong top-level type, a missing id, an id of the wrong type and a bad key
    // must all surface as the same exception type.
    const char* texts[] = {
        "{",
        "[]",
        R"({"radios": [{"name": "no id"}]})",
        R"({"radios": [{"id": 5}]})",
        R"({"radios": [{"id": "A", "channels": [{"slot": 1, "name": "x", "secret": "zz"}]}]})",
    };
    for (const char* t : texts) EXPECT_THROW(parse_config_json(t), std::invalid_argument) << t;

    // Returns the reason for a refusal, or an empty string when the configuration is accepted.
    // Searching the empty string finds nothing, so a wrongly accepted case fails its check.
    auto invalid = [](const char* json) {
        try {
            validate(parse_config_json(json));
        } catch (const std::invalid_argument& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    EXPECT_NE(invalid(R"({"radios": [{"id": "A"}, {"id": "A"}]})").find("used twice"), std::string::npos);
    // With 8 channels the slots run from 0 to 7, so 8 is the first one refused. The limit stands
    // after the channel list, so it must count regardless of its place in the JSON.
    EXPECT_NE(
        invalid(R"({"radios": [{"id": "A", "channels": [{"slot": 8, "name": "x"}], "max_channels": 8}]})")
            .find("out of range"),
        std::string::npos);
    EXPECT_NE(invalid(R"({"radios": [{"id": "A", "hears": ["Z"]}]})").find("unknown node"),
              std::string::npos);
    // Two radios may not share a fixed port. Port 0 is different: the test fixture gives it to
    // three radios at once.
    EXPECT_NE(invalid(R"({"radios": [{"id": "A", "tcp_port": 5000}, {"id": "B", "tcp_port": 5000}]})")
                  .find("used twice"),
              std::string::npos);
    EXPECT_NE(invalid(R"({"radios": [{"id": "A", "snr": 40}]})").find("SNR"), std::string::npos);
}

}  // namespace
}  // namespace velkor::radiosim
