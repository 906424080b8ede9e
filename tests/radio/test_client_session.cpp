// The companion client's session behaviour that the radio transport relies on, against the
// simulated radio: the CONNECTED event, the radio's clock set at connect, and a TCP radio that
// stops answering being dropped as "tcp_no_response".
#include <gtest/gtest.h>

#include <chrono>

#include "common/repr.h"
#include "tests/radio/client_test_support.h"
#include "tests/radio/link_sim.h"

namespace velkor::meshcore::testing {
namespace {

using velkor::test::LinkSim;

// Connects one client to radio A of the simulator and logs every event from the moment the
// connection is up.
class ClientSessionTest : public ::testing::Test {
protected:
    // The loop is stopped before the members are destroyed. The event log is destroyed before the
    // loop, so a loop still running could call a handler whose log is gone.
    ~ClientSessionTest() override {
        if (client) on_loop_sync(loop, [c = client] { c->disconnect(); });
        loop.stop();
    }
    // Subscribes inside the connecting coroutine, with no suspension after the connect returns.
    // Subscribing in a separate job would leave a gap in which the CONNECTED event could pass
    // unseen.
    void connect(ClientOptions opts) {
        const auto port = static_cast<std::uint16_t>(s.sim.tcp_port("A"));
        EventLog* log = &events;
        client = on_loop<std::shared_ptr<CompanionClient>>(
            loop, [port, opts, log]() -> asio::awaitable<std::shared_ptr<CompanionClient>> {
                auto c = co_await CompanionClient::connect_tcp("127.0.0.1", port, opts);
                c->subscribe(std::nullopt, log->handler());
                co_return c;
            });
    }
    LinkSim s;
    LoopThread loop;
    EventLog events;
    std::shared_ptr<CompanionClient> client;
};

TEST_F(ClientSessionTest, AnnouncesTheConnectionAndSetsTheClock) {
    // A clock far in the past makes it plain whether connecting has set it.
    s.sim.must("set A clock 1000");
    ClientOptions opts;
    opts.set_clock = true;
    connect(opts);
    auto ev = events.wait_for_type(EventType::CONNECTED);
    ASSERT_TRUE(ev.has_value());
    const Value* info = ev->get("connection_info");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(repr(*info), "{'host': '127.0.0.1', 'port': " + std::to_string(s.sim.tcp_port("A")) + "}");
    const auto host_now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // An hour of slack allows for small differences; the starting value of 1000 is far below it.
    EXPECT_GT(s.sim.snapshot("A").clock, static_cast<std::uint32_t>(host_now - 3600));
}

TEST_F(ClientSessionTest, LeavesTheClockAloneUnlessAsked) {
    s.sim.must("set A clock 1000");
    connect({});
    // An upper bound rather than exactly 1000, so the test holds even if the simulated clock moves
    // on.
    EXPECT_LT(s.sim.snapshot("A").clock, 100000u);
}

TEST_F(ClientSessionTest, ATcpRadioThatStopsAnsweringIsDropped) {
    ClientOptions opts;
    opts.command_timeout = 0.05;
    connect(opts);
    // Muted only after connecting, since the handshake needs its answer.
    s.sim.mute("A", true);
    // Five commands in a row without an answer. Each still ends with its own time-out error, and
    // the link is then given up.
    for (int i = 0; i < 5; ++i) {
        Event e = on_loop<Event>(loop, [c = client]() { return c->get_bat(); });
        EXPECT_EQ(text_field(e, "reason"), "no_event_received");
    }
    auto lost = events.wait_for_type(EventType::DISCONNECTED);
    ASSERT_TRUE(lost.has_value());
    EXPECT_EQ(text_field(*lost, "reason"), "tcp_no_response");
}

TEST_F(ClientSessionTest, AnAnswerInBetweenResetsTheCount) {
    ClientOptions opts;
    opts.command_timeout = 0.05;
    connect(opts);
    // Two rounds of four misses make eight in all, more than the five that drop the link, but the
    // answer after each four keeps them from adding up.
    for (int round = 0; round < 2; ++round) {
        s.sim.mute("A", true);
        for (int i = 0; i < 4; ++i) on_loop<Event>(loop, [c = client]() { return c->get_bat(); });
        s.sim.mute("A", false);
        Event e = on_loop<Event>(loop, [c = client]() { return c->get_bat(); });
        EXPECT_EQ(e.type, EventType::BATTERY);
    }
    EXPECT_TRUE(client->is_connected());
    EXPECT_TRUE(events.of(EventType::DISCONNECTED).empty());
}

}  // namespace
}  // namespace velkor::meshcore::testing
