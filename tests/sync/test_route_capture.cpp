// The routing capture: entry formats and cuts written straight through RouteCapture, and the
// hooks of both radio transports against the simulated radio (header, sends, received packets).
#include <gtest/gtest.h>

#include <filesystem>

#include "radio/mesh_link.h"
#include "sync/meshcore/meshcore_transport.h"
#include "sync/meshcore/route_capture.h"
#include "tests/radio/link_sim.h"

namespace velkor::test {
namespace {

// The entry text of a capture line: after the 19-character time stamp and two spaces.
std::string entry(const std::string& line) {
    // EXPECT is used because gtest's ASSERT macros return without a value, which does not compile
    // in a function that returns a string.
    EXPECT_GE(line.size(), 21u);
    EXPECT_EQ(line.substr(19, 2), "  ");
    return line.size() > 21 ? line.substr(21) : "";
}

std::vector<std::string> entries(const std::filesystem::path& p) {
    std::vector<std::string> out;
    for (const auto& l : read_lines(p)) out.push_back(entry(l));
    return out;
}

class RouteCaptureTest : public ::testing::Test {
protected:
    ScratchDir dir;
    // Initialised from dir, so it must stay declared after it: members are built in the order of
    // declaration.
    std::filesystem::path file = dir.path / "route.log";
};

TEST_F(RouteCaptureTest, WithoutAPathNothingIsWritten) {
    // A path of blanks counts as no path, and resume() cannot switch such a capture on.
    RouteCapture cap(std::string("   "));
    cap.resume();
    EXPECT_FALSE(cap.capturing());
    cap.rx(make_record({{"message", Value("x")}}));
    cap.tx(0, "x");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));
}

TEST_F(RouteCaptureTest, PausedUntilResumedAndAfterPause) {
    RouteCapture cap(file.string());
    EXPECT_FALSE(cap.capturing());
    // A capture starts paused. What arrives meanwhile is dropped, not queued: "early" does not
    // turn up after resume(), and the file is not even created.
    cap.tx(1, "early");
    EXPECT_FALSE(std::filesystem::exists(file));
    cap.resume();
    cap.tx(1, "kept");
    cap.pause();
    cap.tx(1, "late");
    const std::vector<std::string> want = {"[TX] channel=1 | msg='kept'"};
    EXPECT_EQ(entries(file), want);
}

TEST_F(RouteCaptureTest, EntryFormsAndCuts) {
    // The blanks around the path are trimmed, or the entries read back from the plain path below
    // would be missing.
    RouteCapture cap(" " + file.string() + " ");
    cap.resume();
    // One character over the limit for received messages. The summary entry shows 48 characters
    // and "...", while the raw entry keeps all 49, so the final "b" tells whether the cut was
    // made.
    const std::string m49 = std::string(48, 'a') + "b";
    cap.rx(make_record({{"snr", Value(7.25)},
                        {"rssi", Value(-85)},
                        {"path", Value("a7")},
                        {"path_len", Value(1)},
                        {"message", Value(m49)},
                        {"chan_name", Value("CWNet")}}));
    // Sent messages have a longer limit than received ones: 80 characters, passed here by one.
    cap.tx(2, std::string(80, 'x') + "y");
    cap.rx(make_record({{"foo", Value(1)}}));
    // A payload that is not a record gives a single entry, with no raw entry after it, unlike the
    // empty record below.
    cap.rx(Value("just text"));
    cap.rx(Value(Record{}));
    // Texts are quoted in the manner of Python's repr: a text holding an apostrophe switches to
    // double quotes, both in the summary and in the raw entry.
    cap.rx(make_record({{"message", Value("it's")}}));
    // Event names starting with "rx_log" are left out whatever their case, so this call and the
    // next add nothing to the expected list.
    cap.event("rx_log_data", Value(Record{}));
    cap.event("Rx_Log_Something", Value(Record{}));
    cap.event("ADVERTISEMENT", make_record({{"public_key", Value("ab")}}));
    cap.header(2, "CWNet");
    cap.subscribe_failed("boom");

    // The raw entry keeps the fields in the order of the record and includes chan_name, which the
    // summary leaves out.
    const std::string raw49 = "{'snr': 7.25, 'rssi': -85, 'path': 'a7', 'path_len': 1, 'message': '" + m49 +
                              "', 'chan_name': 'CWNet'}";
    const std::vector<std::string> want = {
        "[RX] snr=7.25 rssi=-85 path='a7' path_len=1 | msg='" + std::string(48, 'a') + "...'",
        "[RX-RAW] " + raw49,
        "[TX] channel=2 | msg='" + std::string(80, 'x') + "...'",
        "[RX] (no known fields) | msg=None",
        "[RX-RAW] {'foo': 1}",
        "[RX] payload='just text'",
        "[RX] (no known fields) | msg=None",
        "[RX-RAW] {}",
        "[RX] (no known fields) | msg=\"it's\"",
        "[RX-RAW] {'message': \"it's\"}",
        "[EVT ADVERTISEMENT] {'public_key': 'ab'}",
        "=== routing log started  channel=2 name='CWNet' ===",
        "route catch-all subscribe failed: boom",
    };
    EXPECT_EQ(entries(file), want);
    // The stamp is checked by its separators alone, since its digits depend on the clock: 19
    // characters with a dash at 4, a blank at 10 and a colon at 13, as in "YYYY-MM-DD HH:MM:SS".
    for (const auto& l : read_lines(file)) {
        ASSERT_GE(l.size(), 19u);
        EXPECT_EQ(l[4], '-');
        EXPECT_EQ(l[10], ' ');
        EXPECT_EQ(l[13], ':');
    }
}

TEST_F(RouteCaptureTest, AWriteFailureLosesOnlyTheEntry) {
    // The parent directory does not exist, so the write fails. tx() must not throw, since a broken
    // log may not stop the radio traffic, and the directory is not created on the way.
    RouteCapture cap((dir.path / "missing" / "route.log").string());
    cap.resume();
    cap.tx(0, "lost");
    EXPECT_FALSE(std::filesystem::exists(dir.path / "missing"));
}

// The transports' hooks, on the simulated mesh.
class CaptureHookTest : public RouteCaptureTest {
protected:
    MeshCoreParams params(const std::string& id) {
        MeshCoreParams p;
        p.tcp_host = "127.0.0.1";
        p.tcp_port = Value(s.port(id));
        p.channel_name = "CWNet";
        p.route_log_path = file.string();
        return p;
    }
    // Owned by the fixture, while the transports are locals of the tests, so each transport is
    // gone before the simulator it is connected to.
    LinkSim s;
};

TEST_F(CaptureHookTest, ResumedBeforeConnectingTheHeaderComesFirst) {
    MeshCoreTransport t(params("A"));
    // The header is written while connecting, so the capture has to be running before start().
    t.route_resume();
    t.start();
    t.send("v1|a line");
    // The entry may come some time after send() returns, so the file is read again until it is
    // there.
    ASSERT_TRUE(eventually([&] {
        for (const auto& e : entries(file))
            if (e.rfind("[TX]", 0) == 0) return true;
        return false;
    }));
    s.sim.inject("CWNet", "K1ABC", "hello there");
    auto raw_at = [&](const std::vector<std::string>& es) {
        // The search starts at 1 because the summary is expected at the index before the raw
        // entry; that also leaves 0 free to mean "not found".
        for (std::size_t i = 1; i < es.size(); ++i)
            if (es[i].rfind("[RX-RAW]", 0) == 0) return i;
        return std::size_t{0};
    };
    ASSERT_TRUE(eventually([&] { return raw_at(entries(file)) != 0; }));
    // One snapshot is used for all checks below, because the file can still grow and the index
    // from raw_at must belong to the same list.
    auto es = entries(file);
    EXPECT_EQ(es.front(), "=== routing log started  channel=2 name='CWNet' ===");
    EXPECT_NE(std::find(es.begin(), es.end(), "[TX] channel=2 | msg='v1|a line'"), es.end());
    const std::string& summary = es[raw_at(es) - 1];
    EXPECT_EQ(summary.rfind("[RX] snr=", 0), 0u) << summary;
    EXPECT_NE(summary.find("| msg='K1ABC: hello there'"), std::string::npos) << summary;
    EXPECT_NE(es[raw_at(es)].find("'message': 'K1ABC: hello there'"), std::string::npos);
    for (const auto& e : es) EXPECT_EQ(e.find("[EVT RX_LOG"), std::string::npos);
    // Command replies of the connected transport are captured as events.
    t.send("v1|second");
    EXPECT_TRUE(eventually([&] {
        for (const auto& e : entries(file))
            if (e.rfind("[EVT OK]", 0) == 0) return true;
        return false;
    }));
}

TEST_F(CaptureHookTest, ResumedAfterConnectingThereIsNoHeader) {
    VelkorTransport t({}, params("A"));
    t.start();
    // Connecting while paused writes nothing, and the header is not made up for after the resume.
    EXPECT_FALSE(std::filesystem::exists(file));
    t.route_resume();
    // The CW net link captures what it then drops too: its own echo here.
    s.sim.inject("CWNet", "Alice", "own words");
    // The link's reads of the radio's message queue (its first one may be answered after the
    // resume) are event entries of their own.
    auto rx_entry = [&] {
        // The closing bracket in the prefix keeps "[RX-RAW]" entries out. Scanning for the first
        // match, rather than taking the first line, allows for event entries that come earlier.
        for (const auto& e : entries(file))
            if (e.rfind("[RX] ", 0) == 0) return e;
        return std::string();
    };
    ASSERT_TRUE(eventually([&] { return !rx_entry().empty(); }));
    EXPECT_NE(rx_entry().find("msg='Alice: own words'"), std::string::npos);
    for (const auto& e : entries(file)) EXPECT_EQ(e.find("routing log started"), std::string::npos);
}

}  // namespace
}  // namespace velkor::test
