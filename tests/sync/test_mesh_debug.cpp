// The sync module's debug log with MESH_DEBUG set (this program runs with it): the file under
// APPDATA/Corvane, and the transport's connect, scan and send lines against the simulated radio.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "sync/meshcore/mesh_debug_log.h"
#include "sync/meshcore/meshcore_transport.h"
#include "tests/radio/link_sim.h"

namespace velkor::test {
namespace {

// Each test runs in a process of its own: APPDATA is pointed at a scratch folder before the
// debug log first computes its path.
class MeshDebugTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without
        // the log switched on.
        ASSERT_TRUE(mesh_debug()) << "run with MESH_DEBUG set";
        setenv("APPDATA", dir.path.c_str(), 1);
    }
    // The file is read afresh on each call, which lets eventually() notice lines that are written
    // while it polls.
    std::vector<std::string> file_lines() { return read_lines(dir.path / "Corvane" / "mesh_debug.log"); }
    // A stored line is a 19-character stamp, two spaces and the message, so the message starts at
    // offset 21 and must match in full.
    bool logged(const std::string& line) {
        for (const auto& l : file_lines())
            if (l.size() > 21 && l.substr(21) == line) return true;
        return false;
    }
    // For messages whose tail is not fixed. The length check also keeps the offset within the
    // line, as compare() throws when the position lies past the end.
    bool logged_prefix(const std::string& prefix) {
        for (const auto& l : file_lines())
            if (l.size() > 21 && l.compare(21, prefix.size(), prefix) == 0) return true;
        return false;
    }
    MeshCoreParams params(LinkSim& s, const std::string& id, const std::string& name = "") {
        MeshCoreParams p;
        p.tcp_host = "127.0.0.1";
        // The port is asked of the simulator for the radio with this id, rather than fixed here.
        p.tcp_port = Value(s.sim.tcp_port(id));
        p.channel_name = name;
        return p;
    }
    ScratchDir dir;
};

TEST_F(MeshDebugTest, LinesGoToStdoutAndTheStampedFile) {
    ::testing::internal::CaptureStdout();
    // Mixed argument types are joined by single spaces, and a record prints in Python dict style.
    dlog("[NET]", "value", 7, 1.5, Value(make_record({{"a", Value(1)}})));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "[NET] value 7 1.5 {'a': 1}\n");
    EXPECT_EQ(dlog_path(), (dir.path / "Corvane" / "mesh_debug.log").string());
    auto lines = file_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), 21 + std::string("[NET] value 7 1.5 {'a': 1}").size());
    EXPECT_EQ(lines[0].substr(19), "  [NET] value 7 1.5 {'a': 1}");
}

TEST_F(MeshDebugTest, ConnectScanAndSendLines) {
    LinkSim s;
    // Declared after the simulator, so the transport is destroyed first, while its radio still
    // exists.
    MeshCoreTransport t(params(s, "A", "CWNet"));
    t.start();
    const int port = s.sim.tcp_port("A");
    // No waiting is needed for these lines: connecting and scanning the channels are logged before
    // start() returns. Slots 2 and 5 are both named CWNet, and the lower one replaces the
    // configured slot 0.
    EXPECT_TRUE(logged("[MESHRX] single clean connect (radio assumed primed)"));
    EXPECT_TRUE(logged("[MESHRX] TCP connect 127.0.0.1:" + std::to_string(port)));
    EXPECT_TRUE(logged("[MESHRX] connected on attempt 1 (kept)"));
    EXPECT_TRUE(logged_prefix("[MESHFRAME] 1200"));  // slot 0's CHANNEL_INFO frame, in hex
    EXPECT_TRUE(logged_prefix("[MESHRX] our channel 0: {'channel_idx': 0, 'channel_name': 'Public'"));
    EXPECT_TRUE(logged("[MESHRX] named channels: [(0, 'Public'), (2, 'CWNet'), (3, 'Other'), (5, 'CWNet')]"));
    EXPECT_TRUE(logged("[MESHRX] channel-table sync done (40 slots responded)"));
    EXPECT_TRUE(
        logged("[MESHRX] channel 'CWNet' is slot 2 on this radio (was set to slot 0) - using slot 2"));
    t.send("v1|x");
    // The send line is polled for because it may be written after send() has returned. The queue
    // line is checked after it and needs no wait of its own.
    EXPECT_TRUE(eventually([&] { return logged("[MESHTX] sent: v1|x"); }));
    EXPECT_TRUE(logged("[MESHTX] queue ch=2: v1|x"));
}

TEST_F(MeshDebugTest, ErrorRepliesAreNotCountedAsSlots) {
    LinkSim s;
    MeshCoreTransport t(params(s, "C"));  // 8 slots: the other 32 reads are refused
    t.start();
    // Of 40 slot reads, 32 are answered with an error, which leaves 8 to count.
    EXPECT_TRUE(logged("[MESHRX] channel-table sync done (8 slots responded)"));
}

TEST_F(MeshDebugTest, ARefusedSendIsAFailureNotASentLine) {
    LinkSim s;
    auto p = params(s, "C");
    // Carol's slots are 0 to 7. No channel name is given, so no lookup by name replaces the 20.
    p.channel = 20;  // beyond Carol's 8 slots: the radio answers ERR
    MeshCoreTransport t(p);
    t.start();
    t.send("v1|refused");
    t.send("v1|second");
    EXPECT_TRUE(eventually([&] { return logged_prefix("[MESHTX] worker error: radio answered ERROR"); }));
    // Two errors for two sends show that the worker carries on after a refusal instead of stopping
    // at the first.
    EXPECT_TRUE(eventually([&] {
        int n = 0;
        for (const auto& l : file_lines()) n += l.find("[MESHTX] worker error:") != std::string::npos;
        return n == 2;
    }));
    // Checked only once both sends have failed, so neither can still be on its way.
    EXPECT_FALSE(logged_prefix("[MESHTX] sent:"));
}

TEST_F(MeshDebugTest, RePrimeLines) {
    struct Case {
        const char* delay;
        const char* settling;
    } cases[] = {{"0.5", "[MESHRX] settling 0.5s before reconnect"},
                 {"abc", "[MESHRX] settling 3.0s before reconnect"}};
    setenv("CV_RECONNECT", "1", 1);
    for (const auto& c : cases) {
        // Set before the transport is built and started, so that the new delay is in force. "abc"
        // is not a number and falls back to 3.0 seconds; the two settling texts differ, so each
        // case looks for its own line.
        setenv("CV_RECONNECT_DELAY", c.delay, 1);
        LinkSim s;
        MeshCoreTransport t(params(s, "A"));
        t.start();
        EXPECT_TRUE(logged("[MESHRX] first connect OK -> disconnecting to re-prime"));
        EXPECT_TRUE(logged(c.settling)) << c.delay;
        EXPECT_TRUE(logged("[MESHRX] reconnected on attempt 1 (kept)"));
    }
    unsetenv("CV_RECONNECT");
    unsetenv("CV_RECONNECT_DELAY");
}

TEST_F(MeshDebugTest, FailedAttemptsAreLogged) {
    MeshCoreParams p;
    p.tcp_host = "127.0.0.1";
    p.tcp_port = Value(closed_port());
    MeshCoreTransport t(p);
    // Nothing listens on the port, so start() gives up by throwing, and the log must by then hold
    // a line for each of attempts 1 to 5.
    EXPECT_THROW(t.start(), meshcore::RadioError);
    for (int i = 1; i <= 5; ++i)
        EXPECT_TRUE(logged("[MESHRX] connect attempt " + std::to_string(i) + " failed; waiting"));
    EXPECT_TRUE(
        logged_prefix("[MESHRX] open attempt raised: RadioError('nothing is listening at 127.0.0.1:"));
}

}  // namespace
}  // namespace velkor::test
