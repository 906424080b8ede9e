// The MeshCore radio transport against the simulated companion radio over real TCP and a real
// pseudo-terminal: connecting, the channel table, sync lines both ways, radios that do not
// answer, the re-prime variant and a connect abandoned by start().
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <cstdlib>
#include <optional>
#include <thread>

#include "common/repr.h"
#include "radio/meshcore/link.h"
#include "sync/meshcore/meshcore_transport.h"
#include "tests/radio/link_sim.h"

namespace velkor::test {
namespace {

// Connects MeshCoreTransport to a simulated radio and judges it from both ends: by its own state
// and by what the radio logged. tcp_params() points a transport at one radio of a LinkSim, which
// is created first so that it outlives the transport. start() returns once the radio is connected
// or throws a RadioError, whose text start_error() hands back. Lines arrive some time after they
// are sent, so the tests wait for a line or a log entry, or poll with eventually(), before they
// compare whole lists.
MeshCoreParams tcp_params(LinkSim& s, const std::string& id, const std::string& channel_name = "") {
    MeshCoreParams p;
    // The blanks around the address make every test that connects through here depend on the host
    // being trimmed.
    p.tcp_host = " 127.0.0.1 ";
    p.tcp_port = Value(s.port(id));  // a text, as the terminal's settings give it
    p.channel_name = channel_name;
    return p;
}

// Sets (or clears) an environment variable for one test.
class EnvVar {
public:
    EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
        // The old value is copied at once, because the pointer from getenv() may become invalid
        // when the variable is set.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    // A variable that did not exist is removed again and not left empty, which a reader could tell
    // apart. The tests declare these objects before the transport, so the value holds for its
    // whole life.
    ~EnvVar() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; a string literal does.
    const char* name_;
    std::optional<std::string> old_;
};

// An empty result means that start() succeeded. Exceptions of other types pass through and fail
// the test.
std::string start_error(MeshCoreTransport& t) {
    try {
        t.start();
    } catch (const meshcore::RadioError& e) {
        return e.what();
    }
    return "";
}

// Something that listens on a local port but is no radio: it takes each connection and closes it
// at once. Closed (and its thread ended) when it goes.
class NotARadio {
public:
    NotARadio() : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
        // The first accept has to be queued before the thread starts, since run() returns at once
        // when it has no work.
        accept();
        thread_ = std::thread([this] { io_.run(); });
    }
    ~NotARadio() {
        // stop() makes run() return although an accept is still waiting. The join then ensures
        // that the thread is done before the members it uses are destroyed.
        io_.stop();
        thread_.join();
    }
    int port() const { return acceptor_.local_endpoint().port(); }

private:
    void accept() {
        acceptor_.async_accept([this](const asio::error_code& ec, asio::ip::tcp::socket socket) {
            // An error ends the chain; otherwise each finished accept queues the next one, so
            // repeated attempts are all taken.
            if (ec) return;
            asio::error_code ignored;
            socket.close(ignored);
            accept();
        });
    }
    // Declared before the acceptor, which is built on it and has to be destroyed first.
    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    std::thread thread_;
};

// Counts lines that contain the text, so a line with two matches still counts once.
std::size_t count_lines(LinkSim& s, const std::string& needle) {
    std::size_t n = 0;
    for (const auto& l : s.sim.log_lines())
        if (l.find(needle) != std::string::npos) ++n;
    return n;
}

// The whole text must be a number once blanks are trimmed: " 4001 " passes, while "12x" falls back
// to 5000. Zero, an empty text and a missing value give 5000 as well.
TEST(TcpPortTest, NormalisesNumbersAndTexts) {
    struct Case {
        Value in;
        int port;
    } cases[] = {{Value("4000"), 4000}, {Value(" 4001 "), 4001}, {Value(""), 5000},   {Value(0), 5000},
                 {Value("abc"), 5000},  {Value(), 5000},         {Value(4002), 4002}, {Value("12x"), 5000}};
    for (const auto& c : cases) EXPECT_EQ(normalise_tcp_port(c.in), c.port) << repr(c.in);
}

TEST(MeshCoreTransportTest, UnstartedTransportDropsSendsAndStopsAtOnce) {
    MeshCoreTransport t;
    t.send("v1|x");
    t.stop();
    EXPECT_TRUE(t.channels().empty());
    EXPECT_EQ(t.tcp_port(), 5000);
}

// offer() tells a gateway whether the radio took the line: only while the link is up.
TEST(MeshCoreTransportTest, OfferTakesLinesOnlyWhileTheLinkIsUp) {
    LinkSim s;
    Lines heard_by_b;
    MeshCoreTransport a(tcp_params(s, "A", "CWNet"));
    MeshCoreTransport b(tcp_params(s, "B", "CWNet"));
    b.on_receive(heard_by_b.sink());
    EXPECT_FALSE(a.offer("v1|A|1|before start"));
    a.start();
    b.start();
    EXPECT_TRUE(a.offer("v1|A|2|while up"));
    ASSERT_TRUE(heard_by_b.wait_for("v1|A|2|while up"));
    s.sim.must("fault A drop");  // the radio hangs up
    // The transport learns of the hang-up a little later, and until then offer() may still say
    // yes, so this polls.
    ASSERT_TRUE(eventually([&] { return !a.offer("v1|A|3|after the drop"); }));
    a.stop();
    b.stop();
    EXPECT_FALSE(a.offer("v1|A|4|after stop"));
    EXPECT_EQ(heard_by_b.all(), std::vector<std::string>{"v1|A|2|while up"});
}

TEST(MeshCoreTransportTest, ConnectsOverTcpAndCarriesSyncLinesBothWays) {
    LinkSim s;
    Lines heard_by_a, heard_by_b;
    MeshCoreTransport a(tcp_params(s, "A", "CWNet"));
    MeshCoreTransport b(tcp_params(s, "B", "CWNet"));
    a.on_receive(heard_by_a.sink());
    b.on_receive(heard_by_b.sink());
    a.start();
    b.start();

    EXPECT_EQ(a.channel(), 2);  // the first of the two CWNet slots
    EXPECT_EQ(a.channel_problem(), "");
    // The numbers are slots on the radio and not positions in the list, so there are gaps after 0
    // and 3.
    const MeshCoreTransport::ChannelList want = {{0, "Public"}, {2, "CWNet"}, {3, "Other"}, {5, "CWNet"}};
    EXPECT_EQ(a.channels(), want);

    a.send("v1|A|7|x");
    ASSERT_TRUE(heard_by_b.wait_for("v1|A|7|x"));
    EXPECT_EQ(heard_by_b.all().front(), "v1|A|7|x");  // the radio's "Alice: " prefix is gone

    // Outside stations: the earliest marker wins; plain text is not a sync line.
    s.sim.inject("CWNet", "K1ABC", "hello there");
    s.sim.inject("CWNet", "K1ABC", "hello v1|A|7");
    // Two markers occur here, chat1| at index 4 and v1| at index 16. The line is taken from the
    // earlier one, and the later stays part of its text.
    s.sim.inject("CWNet", "K2", "0123chat1|abcdefv1|B");
    // This is the last message injected, so if the plain "hello there" had been passed on, it
    // would already be in the list compared below.
    ASSERT_TRUE(heard_by_a.wait_for("chat1|abcdefv1|B"));
    const std::vector<std::string> want_lines = {"v1|A|7", "chat1|abcdefv1|B"};
    EXPECT_EQ(heard_by_a.all(), want_lines);
    a.stop();
    b.stop();
    a.send("v1|after stop");  // dropped, no crash
}

TEST(MeshCoreTransportTest, WithoutMeshDebugNoLineAndNoFolder) {
    ScratchDir dir;
    // A debug folder made under APPDATA would land in the scratch directory, where the last check
    // would find it.
    EnvVar appdata("APPDATA", dir.path.string());
    LinkSim s;
    ::testing::internal::CaptureStdout();
    {
        MeshCoreTransport t(tcp_params(s, "A", "CWNet"));
        t.start();
        t.send("v1|quiet");
        // The radio has to log the send first; otherwise the silence could simply mean that
        // nothing had happened yet. The transport is destroyed before the output is read, so
        // stopping has to be silent too.
        ASSERT_TRUE(s.sim.wait_for_log("SEND_CHANNEL_TXT_MSG", 10s).has_value());
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));
}

TEST(MeshCoreTransportTest, ConnectsOverAPseudoTerminal) {
    LinkSim s;
    MeshCoreParams p;
    p.port = s.sim.pty_path("A");
    p.channel_name = "CWNet";
    MeshCoreTransport a(p);
    Lines heard_by_b;
    MeshCoreTransport b(tcp_params(s, "B", "CWNet"));
    b.on_receive(heard_by_b.sink());
    a.start();
    b.start();
    EXPECT_EQ(a.channel(), 2);
    a.send("hb1|A|pty");
    EXPECT_TRUE(heard_by_b.wait_for("hb1|A|pty"));
    // The count shows that the line went out once and through the pseudo-terminal, although the
    // radio may be reachable over TCP as well.
    EXPECT_EQ(count_lines(s, "[A] rx pty SEND_CHANNEL_TXT_MSG"), 1u);
}

struct ResolutionCase {
    std::string name;
    std::string radio;
    std::string channel_name;
    int configured;
    int channel;
    std::string problem;
};

// GoogleTest finds this function by the type's namespace and prints the case's name in place of
// its raw bytes.
void PrintTo(const ResolutionCase& c, std::ostream* os) {
    *os << c.name;
}

class ChannelResolutionTest : public ::testing::TestWithParam<ResolutionCase> {};

TEST_P(ChannelResolutionTest, FindsTheSlotOrExplains) {
    const auto& c = GetParam();
    LinkSim s;
    auto p = tcp_params(s, c.radio, c.channel_name);
    // Both a name and a slot are set, so the cases show which one wins.
    p.channel = c.configured;
    MeshCoreTransport t(p);
    t.start();
    EXPECT_EQ(t.channel(), c.channel);
    EXPECT_EQ(t.channel_problem(), c.problem);
}

// CWNet sits in slots 2 and 5, and 2 is chosen even when 5 is configured. With no name there is
// nothing to look up and the configured slot 3 stands. The problem text mentions a substitute
// channel only if slot 0 has a name.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelResolutionTest,
    ::testing::Values(
        ResolutionCase{"FirstOfTwoSlots", "A", "CWNet", 0, 2, ""},
        ResolutionCase{"LowestSlotWinsOverConfigured", "A", "CWNet", 5, 2, ""},
        // Case matters here (the CW net link adds its own fallback).
        ResolutionCase{
            "CaseMatters", "A", "cwnet", 0, 0,
            "Channel 'cwnet' is not on this radio - using 'Public' instead. Sync will not work until "
            "it is added."},
        ResolutionCase{"MissingWithUnnamedSlotZero", "U", "Missing", 0, 0,
                       "Channel 'Missing' is not on this radio. Sync will not work until it is added."},
        ResolutionCase{"NoNameNoResolution", "A", "", 3, 3, ""}),
    [](const auto& info) { return info.param.name; });

TEST(MeshCoreTransportTest, RadioThatRefusesEveryConnectFailsAfterFiveAttempts) {
    MeshCoreParams p;
    p.tcp_host = "127.0.0.1";
    const int port = closed_port();
    p.tcp_port = Value(port);
    MeshCoreTransport t(p);
    // A refused connection is reported with its address, unlike the next test, where the
    // connection is made but no radio answers.
    EXPECT_EQ(start_error(t), "nothing is listening at 127.0.0.1:" + std::to_string(port));
}

TEST(MeshCoreTransportTest, SomethingThatIsNoRadioFailsAfterFiveAttempts) {
    NotARadio listener;
    MeshCoreParams p;
    p.tcp_host = "127.0.0.1";
    p.tcp_port = Value(listener.port());
    MeshCoreTransport t(p);
    EXPECT_EQ(start_error(t), "radio did not respond to connect");
}

// 99999 is a proper number, so it is not replaced by 5000 as "abc" would be; start() rejects it
// instead.
TEST(MeshCoreTransportTest, APortOutsideTheRangeIsSaid) {
    MeshCoreParams p;
    p.tcp_host = "127.0.0.1";
    p.tcp_port = Value("99999");
    MeshCoreTransport t(p);
    EXPECT_EQ(start_error(t), "the TCP port is outside 1-65535");
}

TEST(MeshCoreTransportTest, RadioThatNeverAnswersRunsOutOfTime) {
    LinkSim s;
    // The muted radio still takes the TCP connection, so it is the time limit that ends start()
    // here and not a failed connect.
    s.sim.mute("A", true);
    auto p = tcp_params(s, "A");
    p.connect_timeout = 3;
    MeshCoreTransport t(p);
    EXPECT_EQ(start_error(t), "radio did not connect within 3s");
    t.stop();
    // The abandoned attempts stop with the transport: none is left open on the radio.
    EXPECT_TRUE(eventually([&] { return !s.sim.snapshot("A").tcp_client; }));
}

TEST(MeshCoreTransportTest, AbandonedConnectClosesItsConnectionWhenItCompletes) {
    LinkSim s;
    s.sim.delay("A", 40);  // the 40-slot scan alone takes longer than start waits
    auto p = tcp_params(s, "A", "CWNet");
    p.connect_timeout = 1;
    MeshCoreTransport t(p);
    EXPECT_EQ(start_error(t), "radio did not connect within 1s");
    // 27 is hexadecimal for 39, the last of 40 slots counted from 0. The scan thus runs to its end
    // after start() has given up, and only then is the connection closed.
    ASSERT_TRUE(s.sim.wait_for_log("[A] rx tcp GET_CHANNEL: 1f 27", 20s).has_value());  // slot 39
    EXPECT_TRUE(eventually([&] { return !s.sim.snapshot("A").tcp_client; }, 20s));
    t.send("v1|never");  // the loop is closed: dropped
    EXPECT_EQ(count_lines(s, "SEND_CHANNEL_TXT_MSG"), 0u);
}

TEST(MeshCoreTransportTest, RePrimeVariantConnectsTwice) {
    EnvVar reconnect("CV_RECONNECT", "1");
    EnvVar delay("CV_RECONNECT_DELAY", "0.2");
    LinkSim s;
    MeshCoreTransport t(tcp_params(s, "A", "CWNet"));
    t.start();
    EXPECT_EQ(t.channel(), 2);
    EXPECT_EQ(count_lines(s, "[A] rx tcp APP_START"), 2u);
    // The second connection is still open while the transport lives, so one closing is right for
    // two starts.
    EXPECT_EQ(count_lines(s, "closed"), 1u);  // the first connection, given back to re-prime
}

// The value is compared as text: "01" equals one as a number but leaves the ordinary single
// connect in place.
TEST(MeshCoreTransportTest, OnlyTheExactValueOneSelectsTheRePrimeVariant) {
    for (const char* v : {"true", "yes", "01"}) {
        EnvVar reconnect("CV_RECONNECT", std::string(v));
        LinkSim s;
        MeshCoreTransport t(tcp_params(s, "A"));
        t.start();
        EXPECT_EQ(count_lines(s, "[A] rx tcp APP_START"), 1u) << v;
    }
}

TEST(MeshCoreTransportTest, RePrimeVariantGivesUpWithItsOwnText) {
    EnvVar reconnect("CV_RECONNECT", "1");
    EnvVar delay("CV_RECONNECT_DELAY", "0");
    NotARadio listener;
    MeshCoreParams p;
    p.tcp_host = "127.0.0.1";
    p.tcp_port = Value(listener.port());
    MeshCoreTransport t(p);
    // The different ending shows which way of connecting gave up, since the same listener yields
    // the shorter text without the variable.
    EXPECT_EQ(start_error(t), "radio did not respond to connect-reconnect");
}

}  // namespace
}  // namespace velkor::test
