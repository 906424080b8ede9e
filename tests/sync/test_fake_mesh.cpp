// The file bus: real files in a scratch folder, real reader threads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/transport_test_support.h"
#include "sync/mesh_sync.h"
#include "sync/transports/fake_mesh.h"
#include "sync_test_util.h"

namespace velkor {
namespace {

using testing::eventually;
using testing::LineSink;
using testing::ScratchDir;
using testing::settle;

// The settle times below are multiples of this interval, so that a reader gets several polls in
// which to deliver something it should not. A longer interval stretches those waits with it.
constexpr double POLL = 0.02;

// Writes past FakeMesh::send, so a test decides on every byte, including missing line ends and
// half characters. The stream closes on return, which hands the bytes to the file before the test
// goes on.
void append_raw(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::app | std::ios::binary);
    f << bytes;
}

class FakeMeshTest : public ::testing::Test {
protected:
    // Must stay above the bus path, which is built from it: members are initialised in the order
    // of their declaration.
    ScratchDir dir;
    std::string bus = dir.file("bus.txt");
};

TEST_F(FakeMeshTest, TwoStationsHearEveryLineAfterTheirStartTheirOwnIncluded) {
    append_raw(bus, "v1|old|1|1|1|||||\n");
    FakeMesh a(bus, POLL), b(bus, POLL);
    LineSink heard_a, heard_b;
    a.on_receive(heard_a.callback());
    b.on_receive(heard_b.callback());
    a.send("v1|A|0|0|before-start|||||");  // send works before start; nobody started hears it
    a.start();
    b.start();
    a.send("v1|A|1|1000|100|Tent 1|08:00||1|");
    b.send("hb1|B|0|00000000");
    const std::vector<std::string> expected = {"v1|A|1|1000|100|Tent 1|08:00||1|", "hb1|B|0|00000000"};
    ASSERT_TRUE(eventually([&] { return heard_a.size() >= 2 && heard_b.size() >= 2; }));
    // Two lines having arrived does not rule out a third. The extra polls give a repeated or an
    // old line time to show up before the exact comparison.
    settle(5 * POLL);
    EXPECT_EQ(heard_a.lines(), expected);
    EXPECT_EQ(heard_b.lines(), expected);
    a.stop();
    b.stop();
}

TEST_F(FakeMeshTest, BusFileIsCreatedWithOwnerWriteEverybodyRead) {
    // The mask can only be read by setting it, so it is set and then put back at once.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    FakeMesh a(bus, POLL);
    a.send("v1|A|1|1|1|||||");
    struct stat st {};
    ASSERT_EQ(::stat(bus.c_str(), &st), 0);
    // The process mask still applies to the mode asked for: with 022 the file is 0644, with 077 it
    // would be 0600.
    EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);
    std::ifstream in(bus, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "v1|A|1|1|1|||||\n");
}

TEST_F(FakeMeshTest, LineWithoutFinalLineFeedIsDeliveredWhole) {
    FakeMesh a(bus, POLL);
    LineSink heard;
    a.on_receive(heard.callback());
    a.start();
    append_raw(bus, "v1|X|5|1000|7|T|09:00||1|no line end");
    ASSERT_TRUE(eventually([&] { return heard.size() >= 1; }));
    EXPECT_EQ(heard.lines(), std::vector<std::string>{"v1|X|5|1000|7|T|09:00||1|no line end"});
}

TEST_F(FakeMeshTest, CharacterCutInHalfByAWriterIsReadWholeLater) {
    FakeMesh a(bus, POLL);
    LineSink heard;
    a.on_receive(heard.callback());
    a.start();
    // "Zoë" with the two bytes of ë written apart.
    append_raw(bus, "chat1|Zo\xC3");
    settle(10 * POLL);
    // The whole line is held back, not just the broken character. Delivering "chat1|Zo" early
    // would split the message in two, which the exact comparison at the end would catch.
    EXPECT_EQ(heard.size(), 0u);
    append_raw(bus, "\xAB|ALL|m1|hi\n");
    ASSERT_TRUE(eventually([&] { return heard.size() >= 1; }));
    settle(5 * POLL);
    EXPECT_EQ(heard.lines(), std::vector<std::string>{"chat1|Zo\xC3\xAB|ALL|m1|hi"});
}

TEST_F(FakeMeshTest, InvalidBytesInsideTheBusDoNotHoldItUp) {
    FakeMesh a(bus, POLL);
    LineSink heard;
    a.on_receive(heard.callback());
    a.start();
    // A byte of 0xFF cannot occur in UTF-8, so unlike a half character it will never be completed
    // by waiting. It is replaced by U+FFFD, the bytes EF BF BD, and reading goes on with the next
    // line.
    append_raw(bus, "v1|\xFF|1|1|1|||||\nv1|B|2|2|2|||||\n");
    ASSERT_TRUE(eventually([&] { return heard.size() >= 2; }));
    EXPECT_EQ(heard.lines(), (std::vector<std::string>{"v1|\xEF\xBF\xBD|1|1|1|||||", "v1|B|2|2|2|||||"}));
}

TEST_F(FakeMeshTest, SplitsAtEveryUnicodeLineBoundaryAndSkipsBlankLines) {
    FakeMesh a(bus, POLL);
    LineSink heard;
    a.on_receive(heard.callback());
    a.start();
    // The literal is in pieces because a hex escape swallows every hex digit after it: "\x0b"
    // followed directly by d would be read as one number. 0x1F is not a line boundary, so k and l
    // stay together, while the blanks around that line are trimmed.
    append_raw(bus,
               "a\r\nb\rc\x0b"
               "d\x0c"
               "e\x1c"
               "f\x1d"
               "g\x1eh\xC2\x85i\xE2\x80\xA8j\xE2\x80\xA9  \n k\x1f"
               "l \n");
    ASSERT_TRUE(eventually([&] { return heard.size() >= 11; }));
    EXPECT_EQ(heard.lines(),
              (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k\x1fl"}));
}

TEST_F(FakeMeshTest, FailingCallbackCostsOnlyItsOwnLine) {
    FakeMesh a(bus, POLL);
    std::vector<std::string> heard;
    std::mutex m;
    a.on_receive([&](const std::string& line) {
        // Thrown before the lock is taken, on the mesh's reader thread. An exception that left
        // that thread would end the whole program, so the mesh has to catch it and go on to "two".
        if (line == "boom") throw std::runtime_error("callback failed");
        std::lock_guard lock(m);
        heard.push_back(line);
    });
    a.start();
    append_raw(bus, "one\nboom\ntwo\n");
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(m);
        return heard.size() >= 2;
    }));
    std::lock_guard lock(m);
    EXPECT_EQ(heard, (std::vector<std::string>{"one", "two"}));
}

TEST_F(FakeMeshTest, StartsAtTheEndAndNeverReadsATruncatedBusAgain) {
    append_raw(bus, std::string(100, 'x') + "\n");
    FakeMesh a(bus, POLL);
    LineSink heard;
    a.on_receive(heard.callback());
    a.start();
    std::filesystem::resize_file(bus, 0);
    append_raw(bus, "short\n");  // below the old offset: not read
    settle(10 * POLL);
    EXPECT_EQ(heard.size(), 0u);
    // The old offset is 101. The file now holds 6 + 101 = 107 bytes, so there is something past
    // the offset again and delivery resumes with the tail of the y's.
    append_raw(bus, std::string(100, 'y') + "\n");  // grows past the old offset
    ASSERT_TRUE(eventually([&] { return heard.size() >= 1; }));
}

TEST_F(FakeMeshTest, SendToAnUnwritablePlaceFailsToTheCaller) {
    // The parent folder does not exist and is not created, so neither sending nor starting can
    // open the file.
    FakeMesh a(dir.file("missing-folder/bus.txt"), POLL);
    EXPECT_THROW(a.send("v1|A|1|1|1|||||"), std::system_error);
    EXPECT_THROW(a.start(), std::system_error);
}

TEST_F(FakeMeshTest, StopEndsTheReaderAndLaterLinesAreNotDelivered) {
    FakeMesh a(bus, POLL);
    LineSink heard;
    a.on_receive(heard.callback());
    a.start();
    a.stop();
    a.send("after stop");
    settle(0.1);
    EXPECT_EQ(heard.size(), 0u);
    // A stopped mesh cannot be started again; a new run needs a new object.
    EXPECT_THROW(a.start(), std::logic_error);
}

TEST_F(FakeMeshTest, TwoSyncNodesOverOneBusConverge) {
    RecordTable rows_a = testing::table_of({"100", "200"});
    RecordTable rows_b = testing::table_of({"100", "200"});
    FakeMesh bus_a(bus, POLL), bus_b(bus, POLL);
    MeshNode a("Start", rows_a, bus_a);
    MeshNode b("Finish", rows_b, bus_b);
    // The nodes take no lock: lines reach them on this thread, as an application's queue would.
    LineSink to_a, to_b;
    bus_a.on_receive(to_a.callback());
    bus_b.on_receive(to_b.callback());
    bus_a.start();
    bus_b.start();
    a.local_change("100", "Tent 1", "08:00", "", "fine");
    b.local_change("200", "Tent 2", "", "09:30");
    // Two lines on each side are the node's own change and the other's. Both are handed to the
    // node below, so it must also cope with hearing itself.
    ASSERT_TRUE(eventually([&] { return to_a.size() >= 2 && to_b.size() >= 2; }));
    for (const auto& l : to_a.lines()) a.on_text(l);
    for (const auto& l : to_b.lines()) b.on_text(l);
    for (const char* bib : {"100", "200"}) {
        for (const char* field : {"Tent", "InTime", "OutTime", "Comment"}) {
            EXPECT_TRUE(*rows_a.find(bib)->find(field) == *rows_b.find(bib)->find(field))
                << bib << " " << field;
        }
    }
    // Equal tables alone would also result if no change had arrived anywhere, so one value from
    // each side is checked in the other's table.
    EXPECT_TRUE(*rows_b.find("100")->find("Tent") == Value("Tent 1"));
    EXPECT_TRUE(*rows_a.find("200")->find("OutTime") == Value("09:30"));
    bus_a.stop();
    bus_b.stop();
}

}  // namespace
}  // namespace velkor
