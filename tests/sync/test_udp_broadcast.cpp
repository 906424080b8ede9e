// UDP broadcast on loopback only: datagrams go to 127.0.0.1 or the loopback broadcast address
// 127.255.255.255, never anywhere else.
#include <gtest/gtest.h>

#include <asio.hpp>
#include <string>
#include <vector>

#include "support/transport_test_support.h"
#include "sync/meshcore/mesh_debug_log.h"
#include "sync/transports/udp_broadcast_transport.h"

namespace velkor {
namespace {

using testing::eventually;
using testing::free_udp_port;
using testing::LineSink;
using testing::settle;

// Sends real datagrams over loopback and compares what arrives, mostly through the transport on
// one side at least. RawReceiver shows the exact bytes a transport puts out, send_raw puts in
// bytes that a transport would not form itself, and LineSink collects the lines given to the
// callback. Receivers are bound or started before anything is sent, because a datagram to a port
// without a listener is lost. Lines arrive some time after the send, so the tests wait for them
// before comparing.
constexpr const char* LOOPBACK_BROADCAST = "127.255.255.255";

// Receives raw datagrams on the port, beside the transports (reuse on, as they have it).
class RawReceiver {
public:
    explicit RawReceiver(int port) : sock_(io_) {
        sock_.open(asio::ip::udp::v4());
        // Both reuse options have to be set before bind, which is the call that would otherwise
        // refuse a port already in use.
        sock_.set_option(asio::ip::udp::socket::reuse_address(true));
        sock_.set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>(true));
        sock_.bind({asio::ip::address_v4::any(), static_cast<unsigned short>(port)});
        // An empty socket then answers with an error at once, which lets next() poll and give up
        // in time.
        sock_.non_blocking(true);
    }
    // The next datagram, or empty after about `seconds`.
    std::string next(double seconds = 5.0) {
        std::string got;
        eventually(
            [&] {
                // Twice the 4096 bytes a transport may send, so a datagram over the limit would
                // show its true size instead of being cut to fit.
                char buf[8192];
                asio::ip::udp::endpoint from;
                std::error_code ec;
                const std::size_t n = sock_.receive_from(asio::buffer(buf), from, 0, ec);
                // Any error counts as "nothing yet" and is tried again until the time is up.
                if (ec) return false;
                got.assign(buf, n);
                return true;
            },
            seconds);
        return got;
    }

private:
    asio::io_context io_;
    asio::ip::udp::socket sock_;
};

void send_raw(int port, const std::string& bytes) {
    asio::io_context io;
    asio::ip::udp::socket s(io, asio::ip::udp::v4());
    // The system refuses to send to a broadcast address from a socket without this option.
    s.set_option(asio::socket_base::broadcast(true));
    s.send_to(asio::buffer(bytes),
              {asio::ip::make_address_v4(LOOPBACK_BROADCAST), static_cast<unsigned short>(port)});
}

TEST(UdpArguments, PortAddressAndTagFallBackToTheirDefaults) {
    // Text that is no whole number, empty text and 0 all give the default 4000, and blanks around
    // a number are ignored.
    EXPECT_EQ(UDPBroadcastTransport::port_from_text("abc"), 4000);
    EXPECT_EQ(UDPBroadcastTransport::port_from_text(""), 4000);
    EXPECT_EQ(UDPBroadcastTransport::port_from_text("0"), 4000);
    EXPECT_EQ(UDPBroadcastTransport::port_from_text(" 4100 "), 4100);
    EXPECT_EQ(UDPBroadcastTransport::port_from_text("12.5"), 4000);
    // Built but never started, so nothing goes out to the default broadcast address.
    UDPBroadcastTransport t(0, "   ", "  ");
    EXPECT_EQ(t.port(), 4000);
    EXPECT_EQ(t.address(), "255.255.255.255");
    EXPECT_EQ(t.tag(), "");
    UDPBroadcastTransport u(4100, " 127.0.0.1 ", " race1 ");
    EXPECT_EQ(u.address(), "127.0.0.1");
    EXPECT_EQ(u.tag(), "race1");
}

TEST(UdpBroadcast, TaggedDatagramIsTagSeparatorLineAndLineFeed) {
    const int port = free_udp_port();
    RawReceiver raw(port);
    std::vector<std::string> logged;
    dlog_observe([&](const std::string& l) { logged.push_back(l); });
    UDPBroadcastTransport t(port, LOOPBACK_BROADCAST, "race1");
    t.start();
    // The observer writes into a local vector, so it is removed before that goes out of scope;
    // removing it here also limits the log to what start() says.
    dlog_observe({});
    EXPECT_EQ(logged, std::vector<std::string>{
                          "[NET] UDP broadcast on 127.255.255.255:" + std::to_string(port) + " tag='race1'"});
    t.send("v1|A|1|1000|100|T|08:00||1|");
    // The byte 0x1f parts tag and line. The hex escape ends at the v only because v is not a hex
    // digit.
    EXPECT_EQ(raw.next(), "race1\x1fv1|A|1|1000|100|T|08:00||1|\n");
    t.stop();
}

// A line is delivered when the receiver has no tag or both tags are equal. A tagged receiver thus
// drops untagged datagrams too, as the last case shows.
struct TagCase {
    const char* sender_tag;
    const char* receiver_tag;
    bool delivered;
};

class UdpTagTest : public ::testing::TestWithParam<TagCase> {};

TEST_P(UdpTagTest, ReceiverKeepsOnlyItsOwnEventOrEverythingWhenUntagged) {
    const TagCase c = GetParam();
    const int port = free_udp_port();
    UDPBroadcastTransport sender(port, LOOPBACK_BROADCAST, c.sender_tag);
    UDPBroadcastTransport receiver(port, LOOPBACK_BROADCAST, c.receiver_tag);
    LineSink heard;
    receiver.on_receive(heard.callback());
    receiver.start();
    sender.start();
    sender.send("v1|A|1|1000|100|T|08:00||1|");
    sender.send("hb1|A|0|00000000");  // the marker that ends the wait
    // The sender hears itself too (its own tag), so a second receiver-side marker is the untagged
    // way to know both datagrams have passed.
    UDPBroadcastTransport marker(port, LOOPBACK_BROADCAST, c.receiver_tag);
    // The marker carries the receiver's tag, so its line gets through in every case. It is sent
    // last, and its arrival ends the wait even where the sender's two lines are dropped.
    marker.start();
    marker.send("hb1|end|0|00000000");
    ASSERT_TRUE(eventually([&] {
        for (const auto& l : heard.lines()) {
            if (l == "hb1|end|0|00000000") return true;
        }
        return false;
    }));
    std::vector<std::string> expected;
    if (c.delivered) expected = {"v1|A|1|1000|100|T|08:00||1|", "hb1|A|0|00000000"};
    expected.push_back("hb1|end|0|00000000");
    // Comparing the whole list also catches a line that came twice or should have been dropped.
    EXPECT_EQ(heard.lines(), expected);
    sender.stop();
    receiver.stop();
    marker.stop();
}

INSTANTIATE_TEST_SUITE_P(Tags, UdpTagTest,
                         ::testing::Values(TagCase{"race1", "race1", true}, TagCase{"race1", "race2", false},
                                           TagCase{"race1", "", true}, TagCase{"", "", true},
                                           TagCase{"", "race1", false}));

TEST(UdpBroadcast, SeveralLinesInOneDatagramArriveInOrder) {
    const int port = free_udp_port();
    UDPBroadcastTransport receiver(port, LOOPBACK_BROADCAST, "");
    LineSink heard;
    receiver.on_receive(heard.callback());
    receiver.start();
    // Splitting at line feeds gives four pieces: the empty one is dropped, the blanks and the
    // carriage return around the heartbeat are trimmed, and the last counts although no line feed
    // ends it.
    send_raw(port, "v1|A|1|1|1|||||\n\n  hb1|A|0|00000000  \r\nchat1|A|ALL|m|hi");
    ASSERT_TRUE(eventually([&] { return heard.size() >= 3; }));
    // Leaves a moment for a surplus fourth line to show up before the comparison.
    settle(0.05);
    EXPECT_EQ(heard.lines(),
              (std::vector<std::string>{"v1|A|1|1|1|||||", "hb1|A|0|00000000", "chat1|A|ALL|m|hi"}));
    receiver.stop();
}

TEST(UdpBroadcast, InvalidUtf8BecomesReplacementCharacterAndEmptyDatagramIsIgnored) {
    const int port = free_udp_port();
    UDPBroadcastTransport receiver(port, LOOPBACK_BROADCAST, "");
    LineSink heard;
    receiver.on_receive(heard.callback());
    receiver.start();
    send_raw(port, "");
    // 0xC3 opens a two-byte character, but the bar after it cannot continue one. So that single
    // byte becomes U+FFFD (EF BF BD) and the bar survives as a separator.
    send_raw(port, "v1|\xC3|1\n");
    ASSERT_TRUE(eventually([&] { return heard.size() >= 1; }));
    EXPECT_EQ(heard.lines(), std::vector<std::string>{"v1|\xEF\xBF\xBD|1"});
    receiver.stop();
}

TEST(UdpBroadcast, SendBeforeStartSendsAndReportsNothing) {
    const int port = free_udp_port();
    RawReceiver raw(port);
    std::vector<std::string> logged;
    dlog_observe([&](const std::string& l) { logged.push_back(l); });
    UDPBroadcastTransport t(port, LOOPBACK_BROADCAST, "");
    // Without a start this send returns quietly: no exception, no datagram, no debug line.
    t.send("v1|A|1|1|1|||||");
    EXPECT_EQ(raw.next(0.3), "");
    dlog_observe({});
    EXPECT_TRUE(logged.empty());
}

TEST(UdpBroadcast, FailingCallbackDoesNotEndTheReceiveThread) {
    const int port = free_udp_port();
    UDPBroadcastTransport receiver(port, LOOPBACK_BROADCAST, "");
    LineSink heard;
    receiver.on_receive([&](const std::string& line) {
        if (line == "boom") throw std::runtime_error("callback failed");
        heard.callback()(line);
    });
    receiver.start();
    // Two recoveries are checked: the rest of the datagram whose first line threw, and the
    // datagram after it.
    send_raw(port, "boom\nsame datagram\n");
    send_raw(port, "next datagram\n");
    ASSERT_TRUE(eventually([&] { return heard.size() >= 2; }));
    EXPECT_EQ(heard.lines(), (std::vector<std::string>{"same datagram", "next datagram"}));
    receiver.stop();
}

TEST(UdpBroadcast, OversizedLineIsRefusedWithADebugLineNotCutShort) {
    const int port = free_udp_port();
    RawReceiver raw(port);
    std::vector<std::string> logged;
    // Guards the list in case a debug line comes from a thread other than the test's.
    std::mutex m;
    dlog_observe([&](const std::string& l) {
        std::lock_guard lock(m);
        logged.push_back(l);
    });
    UDPBroadcastTransport t(port, LOOPBACK_BROADCAST, "");
    t.start();
    t.send(std::string(4095, 'x'));  // 4096 with the line feed: fits
    EXPECT_EQ(raw.next().size(), 4096u);
    // With its line feed this makes 4097 bytes, one too many. Nothing at all may go out, since a
    // shortened record would look like a whole one.
    t.send(std::string(4096, 'x'));
    EXPECT_EQ(raw.next(0.3), "");
    t.stop();
    dlog_observe({});
    std::lock_guard lock(m);
    // back() on an empty vector is undefined, so the test has to stop here if nothing was logged.
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.back(), "[NET] send failed: datagram of 4097 bytes exceeds 4096");
}

// The address may be a host name, as any station's setting may hold one; a failed send shows in
// last_error() as on the other transports, and the next good one clears it.
TEST(UdpBroadcast, HostNameIsResolvedAndSendFailuresShowInLastError) {
    const int port = free_udp_port();
    // The transport hears its own datagrams, so one object shows that the resolved name works for
    // sending and receiving.
    UDPBroadcastTransport t(port, "localhost", "");
    LineSink heard;
    t.on_receive(heard.callback());
    t.start();
    t.send("v1|A|1|1000|101|T|08:00||1|");
    ASSERT_TRUE(eventually([&] { return heard.size() == 1; }));
    EXPECT_EQ(heard.lines(), std::vector<std::string>{"v1|A|1|1000|101|T|08:00||1|"});
    EXPECT_EQ(t.last_error(), "");
    t.send(std::string(4096, 'x'));
    EXPECT_EQ(t.last_error(), "datagram of 4097 bytes exceeds 4096");
    t.send("v1|A|2|1000|102|T|08:00||1|");
    EXPECT_EQ(t.last_error(), "");
    ASSERT_TRUE(eventually([&] { return heard.size() == 2; }));
    t.stop();
}

TEST(UdpArguments, NegativePortIsRefusedClearly) {
    // The second value shows that "-4000" is read as a number and does not fall back to the
    // default; the constructor is what refuses it.
    for (int port : {-1, UDPBroadcastTransport::port_from_text("-4000")}) {
        try {
            UDPBroadcastTransport t(port, LOOPBACK_BROADCAST, "");
            // Reached only if the constructor accepted the port.
            ADD_FAILURE() << "port " << port << " became " << t.port();
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()),
                      "UDP port must be 1 to 65535 (0 for the default 4000), not " + std::to_string(port));
        }
    }
}

TEST(UdpBroadcast, StartFailsToTheCallerForABadPortAndSendAfterStopIsSilent) {
    // A port above 65535 passes the constructor and is refused by start(), unlike a negative one,
    // which the constructor itself refuses.
    UDPBroadcastTransport bad(70000, LOOPBACK_BROADCAST, "");
    EXPECT_THROW(bad.start(), std::invalid_argument);
    const int port = free_udp_port();
    UDPBroadcastTransport t(port, LOOPBACK_BROADCAST, "");
    t.start();
    t.stop();
    RawReceiver raw(port);
    t.send("v1|A|1|1|1|||||");
    EXPECT_EQ(raw.next(0.3), "");
    // A stopped transport cannot be started again; a new one has to be made.
    EXPECT_THROW(t.start(), std::logic_error);
}

}  // namespace
}  // namespace velkor
