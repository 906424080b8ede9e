// The simulated radio over a real pseudo-terminal, as a USB serial client sees it.
#include <unistd.h>

#include <thread>

#include "sim_fixture.h"

namespace velkor::radiosim::test {
namespace {

namespace mc = velkor::meshcore;

using SimPty = SimFixture;

TEST_F(SimPty, HandshakeAndChannelSlotsOverTheTerminal) {
    std::string path = sim->pty_path("A");
    // A search limited to position 0 makes rfind a starts-with test.
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
    auto a = RawClient::pty(path);
    auto self = a.ask(app_start());
    ASSERT_TRUE(self);
    EXPECT_EQ(mc::to_string(mc::ByteSpan(*self).subspan(58)), "Alice");
    EXPECT_EQ(a.ask({0x1F, 0}).value().size(), 50u);
    EXPECT_EQ(a.ask({0x1F, 40}), (ByteVec{0x01, 0x02}));
    // The log prints the request in hex, so slot 40 shows up as 28.
    EXPECT_TRUE(sim->wait_for_log("[A] rx pty GET_CHANNEL: 1f 28", 1s));
    EXPECT_TRUE(sim->snapshot("A").pty_open);
    EXPECT_EQ(sim->pty_path("B"), "");
}

TEST_F(SimPty, SendAndHearOverTheTerminal) {
    auto a = RawClient::pty(sim->pty_path("A"));
    auto b = connect("B");
    ASSERT_TRUE(b.ask(app_start()));
    EXPECT_EQ(a.ask(send_channel_text(0, 1700000000, "de pty")), (ByteVec{0x00}));
    auto heard = b.wait_for(0x88);
    ASSERT_TRUE(heard);
    EXPECT_EQ(rx_text(*heard), "Alice: de pty");
    // Alice does not hear her own transmission; this is the repeater's copy, which carries the
    // hash A7 in its path.
    auto echo = a.wait_for(0x88);
    ASSERT_TRUE(echo);
    EXPECT_EQ(rx_packet(*echo).path, (ByteVec{0xA7}));

    // Frames go to both links of a radio.
    auto a_tcp = connect("A");
    ASSERT_TRUE(a_tcp.ask(app_start()));
    ASSERT_TRUE(a.reply()) << "the terminal sees the reply to the TCP client as well";
    sim->inject("Public", "W1AW", "both");
    EXPECT_EQ(rx_text(a.wait_for(0x88).value()), "W1AW: both");
    EXPECT_EQ(rx_text(a_tcp.wait_for(0x88).value()), "W1AW: both");
}

TEST_F(SimPty, NothingStaleAfterTheClientCloses) {
    std::string path = sim->pty_path("A");
    {
        auto a = RawClient::pty(path);
        ASSERT_TRUE(a.ask(app_start()));
    }
    // The close must be noticed before the injection, or the pushes could still go to the open
    // terminal and the test would prove nothing.
    ASSERT_TRUE(sim->wait_for_log("closed by the client", 2s));
    sim->inject("Public", "W1AW", "while nobody listens");
    ASSERT_TRUE(sim->wait_for_log("[air] R1 sends", 2s));
    std::this_thread::sleep_for(50ms);  // let the repeater's copy land as well
    auto again = RawClient::pty(path);
    again.send({0x14});
    // read() takes the first frame whatever its code, so a leftover 0x88 or 0x83 push would show
    // up here ahead of the 0x0C reply.
    auto first = again.read();
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)[0], 0x0C) << "the first frame must be the reply, not a push from before";
}

TEST_F(SimPty, DropHangsUpAndOpensAFreshTerminal) {
    std::string before = sim->pty_path("A");
    auto a = RawClient::pty(before);
    ASSERT_TRUE(a.ask(app_start()));
    sim->drop("A");
    EXPECT_TRUE(a.closed_within(2s));
    // The path is asked for again only after the hang-up was seen, because the drop replaces the
    // terminal and the old path is of no more use.
    std::string after = sim->pty_path("A");
    EXPECT_NE(after, before);
    auto again = RawClient::pty(after);
    EXPECT_TRUE(again.ask(app_start()));
}

TEST_F(SimPty, GarbageOnTheSerialLine) {
    auto a = RawClient::pty(sim->pty_path("A"));
    ASSERT_TRUE(a.ask(app_start()));
    a.send_bytes(mc::to_vec("AT+RESET\r\n"));  // the radio skips to the next '<'
    // This garbage travels the other way, from the radio to the client, whose decoder has to skip
    // it to find the reply and counts it for the check below.
    sim->garbage("A");
    EXPECT_EQ(a.ask({0x14}).value()[0], 0x0C);
    EXPECT_GT(a.decoder().garbage_bytes(), 0u);
}

}  // namespace
}  // namespace velkor::radiosim::test
