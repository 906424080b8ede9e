// Gateways between a real file bus (standing in for the radio mesh) and a real relay over HTTP.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "support/fake_meshchat.h"
#include "support/transport_test_support.h"
#include "sync/recording_transport.h"
#include "sync/transports/cell_transport.h"
#include "sync/transports/fake_mesh.h"
#include "sync/transports/gateway_transport.h"

namespace velkor {
namespace {

using testing::eventually;
using testing::FakeRelay;
using testing::LineSink;
using testing::ScratchDir;
using testing::settle;

constexpr double BUS_POLL = 0.02;
const char* const AGENCY = "CVFD";
const char* const EVENT = "Spring Race 2025";

HttpTransportSettings quick_relay() {
    HttpTransportSettings s;
    s.poll = 0.05;
    s.batch_wait = 0.1;
    s.timeout = 2.0;
    return s;
}

std::size_t count_on_bus(const std::string& bus, const std::string& line) {
    std::ifstream in(bus, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t n = 0;
    for (std::size_t pos = 0; (pos = content.find(line + "\n", pos)) != std::string::npos; pos += line.size())
        ++n;
    return n;
}

std::size_t count_on_relay(const FakeRelay& relay, const std::string& line) {
    std::size_t n = 0;
    for (const auto& p : relay.posts()) {
        for (const auto& e : p.events) n += (e == line);
    }
    return n;
}

// A station running a gateway: its radio side is a file bus, its relay side the fake relay.
struct GatewayStation {
    GatewayStation(const std::string& bus, const FakeRelay& relay, const std::string& name)
        : mesh(bus, BUS_POLL), cell(AGENCY, EVENT, name, relay.url(), quick_relay()), gw(cell, mesh) {
        gw.on_receive(up.callback());
        gw.start();
    }
    ~GatewayStation() { gw.stop(); }
    FakeMesh mesh;
    CellTransport cell;
    GatewayTransport gw;
    LineSink up;
};

class GatewayBusTest : public ::testing::Test {
protected:
    ScratchDir dir;
    RelayIds ids = relay_ids(AGENCY, EVENT);
    FakeRelay relay{ids.bucket, ids.token};
};

TEST_F(GatewayBusTest, RoutesEachWayOnceAndReportsTheRelaySide) {
    const std::string bus = dir.file("radio.txt");
    GatewayStation g(bus, relay, "Gateway");
    FakeMesh tent(bus, BUS_POLL);
    LineSink tent_heard;
    tent.on_receive(tent_heard.callback());
    tent.start();
    CellTransport remote(AGENCY, EVENT, "Remote", relay.url(), quick_relay());
    LineSink remote_heard;
    remote.on_receive(remote_heard.callback());
    remote.start();

    const std::string from_tent = "v1|Tent|1|1000|101|Tent 1|08:00||1|";
    const std::string from_remote = "v1|Remote|1|1000|102|Tent 9|08:01||1|";
    const std::string own = "v1|Gateway|1|1000|103|Tent 0|08:02||1|";
    tent.send(from_tent);
    remote.send(from_remote);
    g.gw.send(own);

    ASSERT_TRUE(
        eventually([&] { return g.up.size() >= 2 && remote_heard.size() >= 2 && tent_heard.size() >= 3; }));
    ASSERT_TRUE(eventually([&] { return g.gw.online() && g.gw.station_count() >= 2; }));
    settle(0.5);
    // The application hears the other stations' lines once each, never its own.
    std::vector<std::string> up = g.up.lines();
    std::sort(up.begin(), up.end());
    EXPECT_EQ(up, (std::vector<std::string>{from_remote, from_tent}));
    EXPECT_EQ(count_on_bus(bus, from_tent), 1u);
    EXPECT_EQ(count_on_bus(bus, from_remote), 1u);
    EXPECT_EQ(count_on_bus(bus, own), 1u);
    EXPECT_EQ(count_on_relay(relay, from_tent), 1u);
    EXPECT_EQ(count_on_relay(relay, own), 1u);
    EXPECT_EQ(count_on_relay(relay, from_remote), 1u);
    std::vector<std::string> remote_lines = remote_heard.lines();
    std::sort(remote_lines.begin(), remote_lines.end());
    EXPECT_EQ(remote_lines, (std::vector<std::string>{own, from_tent}));
    remote.stop();
    tent.stop();
}

struct TwoGatewayCase {
    const char* name;
    bool shared_radio;  // both gateways hear one radio, or each its own
};

class TwoGatewayTest : public GatewayBusTest, public ::testing::WithParamInterface<TwoGatewayCase> {};

TEST_P(TwoGatewayTest, TwoGatewaysOnOneRelayDoNotLoop) {
    const std::string bus_a = dir.file("radio-a.txt");
    const std::string bus_b = GetParam().shared_radio ? bus_a : dir.file("radio-b.txt");
    GatewayStation g1(bus_a, relay, "G1");
    GatewayStation g2(bus_b, relay, "G2");
    FakeMesh tent(bus_a, BUS_POLL);
    tent.start();
    FakeMesh far_tent(bus_b, BUS_POLL);
    LineSink far_heard;
    far_tent.on_receive(far_heard.callback());
    far_tent.start();

    const std::string line = "v1|Tent|7|1000|101|Tent 1|08:00||1|";
    tent.send(line);
    ASSERT_TRUE(eventually([&] { return g1.up.size() >= 1 && g2.up.size() >= 1 && far_heard.size() >= 1; }));
    // Each gateway that heard the line on its radio first posts it; on a loaded machine a post
    // may come later than the relay's next poll.
    const std::size_t posts = GetParam().shared_radio ? 2 : 1;
    EXPECT_TRUE(eventually([&] { return count_on_relay(relay, line) >= posts; }));
    settle(1.0);  // many polls of bus and relay: a loop would show as more copies
    EXPECT_EQ(g1.up.lines(), std::vector<std::string>{line});
    EXPECT_EQ(g2.up.lines(), std::vector<std::string>{line});
    EXPECT_EQ(far_heard.lines(), std::vector<std::string>{line});
    if (GetParam().shared_radio) {
        EXPECT_EQ(count_on_bus(bus_a, line), 1u);
        EXPECT_EQ(count_on_relay(relay, line), 2u);  // each gateway heard it on the radio first
    } else {
        EXPECT_EQ(count_on_bus(bus_a, line), 1u);
        EXPECT_EQ(count_on_bus(bus_b, line), 1u);
        EXPECT_EQ(count_on_relay(relay, line), 1u);
    }
    tent.stop();
    far_tent.stop();
}

INSTANTIATE_TEST_SUITE_P(Radios, TwoGatewayTest,
                         ::testing::Values(TwoGatewayCase{"shared", true}, TwoGatewayCase{"separate", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GatewayBusTest, RelayDownRadioSideKeepsSyncingAndNothingIsLost) {
    const std::string bus = dir.file("radio.txt");
    GatewayStation g(bus, relay, "Gateway");
    FakeMesh tent(bus, BUS_POLL);
    LineSink tent_heard;
    tent.on_receive(tent_heard.callback());
    tent.start();
    ASSERT_TRUE(eventually([&] { return g.gw.online(); }));
    relay.server().go_down();
    ASSERT_TRUE(eventually([&] { return !g.gw.online(); }));

    const std::string from_tent = "v1|Tent|1|1000|101|Tent 1|08:00||1|";
    const std::string own = "v1|Gateway|1|1000|103|Tent 0|08:02||1|";
    tent.send(from_tent);
    g.gw.send(own);
    ASSERT_TRUE(eventually([&] { return g.up.size() >= 1 && tent_heard.size() >= 2; }));
    EXPECT_EQ(g.up.lines(), std::vector<std::string>{from_tent});
    // Both wait for the relay; the gateway hands them to its cell side on its own thread.
    EXPECT_TRUE(eventually([&] { return g.cell.queued() == 2u; })) << g.cell.queued();

    relay.server().come_back();
    ASSERT_TRUE(
        eventually([&] { return count_on_relay(relay, from_tent) == 1 && count_on_relay(relay, own) == 1; }));
    EXPECT_TRUE(eventually([&] { return g.gw.online(); }));
    tent.stop();
}

// The radio's reader thread is inside the gateway, handing a line up, when the gateway goes:
// the destructor stops the buses first, so that thread is done with the gateway before it goes.
TEST_F(GatewayBusTest, DestroyedWhileHandingALineUpWaitsForThatLine) {
    const std::string bus = dir.file("radio.txt");
    FakeMesh mesh(bus, BUS_POLL);
    RecordingTransport cell;
    std::atomic<bool> entered{false};
    std::atomic<bool> returned{false};
    auto gw = std::make_unique<GatewayTransport>(cell, mesh);
    gw->on_receive([&](const std::string&) {
        entered = true;
        settle(0.3);
        returned = true;
    });
    gw->start();
    FakeMesh tent(bus, BUS_POLL);
    tent.send("v1|Tent|1|1000|101|Tent 1|08:00||1|");
    ASSERT_TRUE(eventually([&] { return entered.load(); }));
    gw.reset();
    EXPECT_TRUE(returned);
    EXPECT_EQ(cell.sent, std::vector<std::string>{"v1|Tent|1|1000|101|Tent 1|08:00||1|"});
}

}  // namespace
}  // namespace velkor
