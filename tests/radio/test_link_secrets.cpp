// The channel key and the radio's Bluetooth PIN never reach a log: with MESH_DEBUG set and a
// routing capture running, the debug file, the console and the capture are read back after a
// connect, a channel-info reply and a device-info reply, and none of them holds the channel's
// secret or the PIN, while every other field is still there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/repr.h"
#include "radio/mesh_link.h"
#include "radio/meshcore/blocking_client.h"
#include "radio/meshcore/byte_io.h"
#include "radio/meshcore/channel_crypto.h"
#include "radio/meshcore/secret_mask.h"
#include "sync/meshcore/mesh_debug_log.h"
#include "tests/radio/link_sim.h"

namespace velkor::test {
namespace {

using meshcore::Event;

std::string file_text(const std::filesystem::path& p) {
    std::ifstream f(p);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// A link whose test may read a channel slot again once connected, as any later reader does.
class ReadingLink : public VelkorTransport {
public:
    using VelkorTransport::VelkorTransport;
    Event read_slot(int slot) {
        auto c = connection();
        return meshcore::run_on_loop<Event>(
            loop_executor(), [c, slot]() { return c->get_channel(static_cast<std::uint8_t>(slot)); },
            std::chrono::seconds(5));
    }
    // What another app of the radio asks too: on a radio with several interfaces its reply
    // reaches every client.
    Event query_device() {
        auto c = connection();
        return meshcore::run_on_loop<Event>(
            loop_executor(), [c]() { return c->send_device_query(3); }, std::chrono::seconds(5));
    }
};

TEST(LinkSecretsTest, DebugLogConsoleAndCaptureHoldNoChannelSecret) {
    ASSERT_TRUE(mesh_debug()) << "run with MESH_DEBUG set";
    ScratchDir dir;
    setenv("APPDATA", dir.path.c_str(), 1);
    LinkSim s;
    // The keys of the slots the scan reads: CWNet's and the well-known Public one.
    std::vector<std::string> secret_texts;
    for (const auto& k : {meshcore::hashtag_channel_secret("#cwnet"), meshcore::kPublicChannelSecret}) {
        secret_texts.push_back(meshcore::to_hex(k));
        secret_texts.push_back(repr(Value(Bytes{std::string(k.begin(), k.end())})));
    }

    MeshCoreParams p;
    p.tcp_host = "127.0.0.1";
    p.tcp_port = Value(s.sim.tcp_port("A"));
    p.channel_name = "CWNet";
    p.route_log_path = (dir.path / "route.log").string();
    ::testing::internal::CaptureStdout();
    std::string console;
    std::string pin;
    {
        ReadingLink l({}, p);
        l.route_resume();
        l.start();
        Event reply = l.read_slot(2);
        ASSERT_EQ(reply.type, meshcore::EventType::CHANNEL_INFO);
        Event device = l.query_device();
        ASSERT_EQ(device.type, meshcore::EventType::DEVICE_INFO);
        ASSERT_TRUE(device.get("ble_pin"));  // the premise: the radio tells its PIN
        pin = repr(*device.get("ble_pin"));
        l.stop();
        console = ::testing::internal::GetCapturedStdout();
    }
    const std::string debug_log = file_text(dir.path / "Corvane" / "mesh_debug.log");
    const std::string capture = file_text(dir.path / "route.log");

    // Every channel-info frame shows its slot and name field, and its key as a mask.
    const std::string masked_key(32, '*');
    auto frames_masked = [&](const std::string& text) {
        int frames = 0;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            const auto at = line.find("[MESHFRAME] 12");
            if (at == std::string::npos) continue;
            ++frames;
            const std::string hex = line.substr(at + 12);
            EXPECT_EQ(hex.size(), 100u) << line;
            EXPECT_EQ(hex.substr(68), masked_key) << line;
        }
        return frames;
    };
    // Every device-info frame shows its firmware, contacts and channels bytes, its PIN masked.
    auto pins_masked = [&](const std::string& text) {
        int frames = 0;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            const auto at = line.find("[MESHFRAME] 0d");
            if (at == std::string::npos) continue;
            ++frames;
            const std::string hex = line.substr(at + 12);
            EXPECT_EQ(hex.size(), 164u) << line;
            EXPECT_EQ(hex.substr(8, 8), std::string(8, '*')) << line;
            EXPECT_NE(hex.substr(16, 8), std::string(8, '*')) << line;
        }
        return frames;
    };
    // The PIN as a payload would print it.
    const std::string pin_printed = "'ble_pin': " + pin;
    const std::string masked_payload =
        "{'channel_idx': 0, 'channel_name': 'Public', 'channel_secret': '<16 bytes>', 'channel_hash': ";
    struct Where {
        const char* name;
        const std::string& text;
        std::vector<std::string> shown;
        int frames;      // channel-info frames dumped, at least (40 slots read, one read again)
        int pin_frames;  // device-info frames dumped
    } places[] = {
        {"debug log",
         debug_log,
         {"[MESHRX] our channel 0: " + masked_payload, "[MESHEVT] CHANNEL_INFO payload="},
         41,
         1},
        {"console",
         console,
         {"[MESHRX] our channel 0: " + masked_payload, "[MESHEVT] CHANNEL_INFO payload="},
         41,
         1},
        {"routing capture",
         capture,
         {"[EVT CHANNEL_INFO] {'channel_idx': 2, 'channel_name': 'CWNet', 'channel_secret': '<16 bytes>', "
          "'channel_hash': ",
          "[EVT DEVICE_INFO] {'fw ver': ", "'ble_pin': '<hidden>', 'fw_build': "},
         0,
         0},
    };
    for (const auto& w : places) {
        for (const auto& secret : secret_texts) EXPECT_EQ(w.text.find(secret), std::string::npos) << w.name;
        EXPECT_EQ(w.text.find(pin_printed), std::string::npos) << w.name << ": " << pin_printed;
        for (const auto& line : w.shown)
            EXPECT_NE(w.text.find(line), std::string::npos) << w.name << ": " << line;
        EXPECT_GE(frames_masked(w.text), w.frames) << w.name;
        EXPECT_EQ(pins_masked(w.text), w.pin_frames) << w.name;
    }
}

TEST(SecretMaskTest, FramesAndPayloads) {
    using meshcore::FrameDirection;
    struct Case {
        const char* name;
        std::string frame_hex;
        FrameDirection direction;
        std::string shown;
    } cases[] = {
        {"channel info", "1203" + std::string(64, 'a') + std::string(32, 'f'), FrameDirection::FromRadio,
         "1203" + std::string(64, 'a') + std::string(32, '*')},
        {"set channel", "2003" + std::string(64, 'a') + std::string(32, 'f'), FrameDirection::ToRadio,
         "2003" + std::string(64, 'a') + std::string(32, '*')},
        {"private key export", "0e" + std::string(128, 'f'), FrameDirection::FromRadio,
         "0e" + std::string(128, '*')},
        {"battery", "0cac0f", FrameDirection::FromRadio, "0cac0f"},
        {"set channel code from the radio", "2003ff", FrameDirection::FromRadio, "2003ff"},
        // Code, firmware version, contacts / 2, channels, the PIN (123456), then the build date.
        {"device info",
         "0d0a3228"
         "40e20100"
         "3134204175672032303236",
         FrameDirection::FromRadio,
         "0d0a3228"
         "********"
         "3134204175672032303236"},
        {"device info cut inside its PIN", "0d0a322840e2", FrameDirection::FromRadio, "0d0a3228****"},
        {"set PIN",
         "25"
         "40e20100",
         FrameDirection::ToRadio,
         "25"
         "********"},
        {"reset path (the device-info code to the radio)", "0d40e20100", FrameDirection::ToRadio,
         "0d40e20100"},
        {"set PIN code from the radio", "2540e20100", FrameDirection::FromRadio, "2540e20100"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(meshcore::masked_frame_hex(meshcore::from_hex(c.frame_hex), c.direction), c.shown)
            << c.name;

    Value payload =
        make_record({{"channel_idx", Value(1)},
                     {"channel_secret", Value(Bytes{std::string(16, 'k')})},
                     {"inner", Value(List{make_record({{"private_key", Value(std::string(64, 'p'))}})})}});
    EXPECT_EQ(repr(meshcore::mask_secrets(payload)),
              "{'channel_idx': 1, 'channel_secret': '<16 bytes>', 'inner': [{'private_key': '<64 bytes>'}]}");
    Value device = make_record({{"fw ver", Value(9)},
                                {"max_channels", Value(40)},
                                {"ble_pin", Value(123456)},
                                {"spin", Value(3)},
                                {"model", Value("Heltec V3")}});
    EXPECT_EQ(repr(meshcore::mask_secrets(device)),
              "{'fw ver': 9, 'max_channels': 40, 'ble_pin': '<hidden>', 'spin': 3, 'model': 'Heltec V3'}");
}

}  // namespace
}  // namespace velkor::test
