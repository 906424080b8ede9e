// The engines behind "who heard you" and "who is on the net", and the reconnect schedule, on a
// test clock: repeaters counted per piece by msg_hash and first hop, the stations heard newest
// first, and the tries after a loss.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/engine/reconnect_schedule.h"
#include "app/engine/repeat_counter.h"
#include "app/engine/station_list.h"

namespace velkor {
namespace {

// ---- repeat counter ----------------------------------------------------------------------------

// One copy heard `at` seconds after the pieces were taken.
struct Copy {
    // Seconds added to the table test's base time of 100. Copies are played in the order listed,
    // so these must not decrease within a case or the clock would run backwards.
    double at;
    std::uint32_t msg_hash;
    std::vector<std::uint8_t> path;
    // Bytes of path that make up one hop: with 2, the path a7 01 b2 02 is two hops, and the first
    // one reads "a701".
    int hash_size = 1;
    std::optional<double> snr = 7.25;
    std::optional<int> rssi = -85;
};

struct CountCase {
    // Becomes part of the generated test name, so it must be unique in the table and hold just
    // letters, digits or underscores.
    std::string name;
    // The pieces the radio took (piece number = position + 1), with their msg_hash.
    std::vector<std::uint32_t> pieces;
    std::vector<Copy> copies;
    // Each piece's repeaters (hash:hops) once every window has ended.
    std::vector<std::vector<std::string>> want;
};

// GoogleTest finds this by argument-dependent lookup and prints the name for a failing case
// instead of a dump of the struct's bytes.
void PrintTo(const CountCase& c, std::ostream* os) {
    *os << c.name;
}

class RepeatCount : public ::testing::TestWithParam<CountCase> {};

// Watches the pieces at time 100, plays the copies at their offsets, then closes everything with
// one call. The result is matched to the case by position, so a case needs exactly one want entry
// per piece, an empty one where nothing is expected.
TEST_P(RepeatCount, CountsRepeatersPerPiece) {
    const CountCase& c = GetParam();
    double now = 100;
    // The counter reads the time through this reference, so assigning to now is all it takes to
    // move its clock.
    RepeatCounter counter([&] { return now; });
    for (std::size_t i = 0; i < c.pieces.size(); ++i) counter.watch(i + 1, c.pieces[i]);
    for (const Copy& k : c.copies) {
        now = 100 + k.at;
        counter.heard({k.msg_hash, k.path, k.hash_size, k.snr, k.rssi});
    }
    // Exactly the window's length after the pieces were watched: a window has already ended at
    // that instant, not just past it.
    now = 100 + RepeatCounter::WINDOW_SECS;
    auto closed = counter.close_due();
    // Has to stop the test on a mismatch, since the loop below indexes the pieces and the expected
    // lists by the size of closed.
    ASSERT_EQ(closed.size(), c.pieces.size());
    EXPECT_EQ(counter.open(), 0u);
    for (std::size_t i = 0; i < closed.size(); ++i) {
        EXPECT_EQ(closed[i].first, i + 1);
        EXPECT_TRUE(closed[i].second.closed);
        std::vector<std::string> got;
        for (const auto& r : closed[i].second.repeaters) got.push_back(r.hash + ":" + std::to_string(r.hops));
        EXPECT_EQ(got, c.want[i]) << "piece " << i + 1;
    }
}

// The last two cases fix the window's edge: with pieces watched at 100, a copy at 159.9 counts and
// one at 160 does not, even though close_due has not run yet.
INSTANTIATE_TEST_SUITE_P(
    Table, RepeatCount,
    ::testing::Values(
        CountCase{"NoCopy", {0x11}, {}, {{}}},
        CountCase{"OneRepeater", {0x11}, {{1, 0x11, {0xa7}}}, {{"a7:1"}}},
        CountCase{"TwoRepeaters", {0x11}, {{1, 0x11, {0xa7}}, {2, 0x11, {0xb2}}}, {{"a7:1", "b2:1"}}},
        CountCase{"SameRepeaterTwice", {0x11}, {{1, 0x11, {0xa7}}, {3, 0x11, {0xa7}}}, {{"a7:1"}}},
        // A second repeater passing on the first one's copy is still the first one's.
        CountCase{"CountedByTheFirstHop", {0x11}, {{1, 0x11, {0xa7, 0xb2}}}, {{"a7:2"}}},
        CountCase{"ClosestCopyKept", {0x11}, {{1, 0x11, {0xa7, 0xb2}}, {2, 0x11, {0xa7}}}, {{"a7:1"}}},
        CountCase{"TwoByteHashes",
                  {0x11},
                  {{1, 0x11, {0xa7, 0x01}, 2}, {2, 0x11, {0xa7, 0x02}, 2}},
                  {{"a701:1", "a702:1"}}},
        CountCase{"TwoByteHashesTwoHops", {0x11}, {{1, 0x11, {0xa7, 0x01, 0xb2, 0x02}, 2}}, {{"a701:2"}}},
        CountCase{"NoPathIsNoRepeater", {0x11}, {{1, 0x11, {}}}, {{}}},
        CountCase{"ShortPathIsNoRepeater", {0x11}, {{1, 0x11, {0xa7}, 2}}, {{}}},
        // The same text sent again is another transmission: its copies are not this line's.
        CountCase{"OtherTransmissionNotCounted", {0x11}, {{1, 0x22, {0xa7}}}, {{}}},
        CountCase{"PiecesApiece",
                  {0x11, 0x22},
                  {{1, 0x11, {0xa7}}, {1, 0x22, {0xa7}}, {2, 0x22, {0xb2}}},
                  {{"a7:1"}, {"a7:1", "b2:1"}}},
        CountCase{"LastSecondCounts", {0x11}, {{59.9, 0x11, {0xa7}}}, {{"a7:1"}}},
        CountCase{"AfterTheWindowNotCounted", {0x11}, {{60, 0x11, {0xa7}}}, {{}}}),
    [](const auto& info) { return info.param.name; });

TEST(RepeatCounter, ReportsChangesAndClosesOnlyEndedWindows) {
    double now = 0;
    RepeatCounter counter([&] { return now; });
    counter.watch(1, 0x11);
    now = 30;
    counter.watch(2, 0x22);
    // The earliest end among the open windows: piece 1 ends at 0 + 60, piece 2 at 30 + 60.
    EXPECT_EQ(counter.next_due(), 60.0);
    // The result lists the pieces whose count this copy changed, so a repeat of the same copy
    // gives an empty list.
    EXPECT_EQ(counter.heard({0x11, {0xa7}, 1, 5.0, -90}), std::vector<std::uint64_t>{1});
    EXPECT_TRUE(counter.heard({0x11, {0xa7}, 1, 5.0, -90}).empty());  // no change
    ASSERT_TRUE(counter.find(1));
    EXPECT_EQ(counter.find(1)->repeaters.size(), 1u);
    now = 60;
    auto closed = counter.close_due();
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].first, 1u);
    // Closing hands the piece's result over and drops it from the counter, so find no longer knows
    // it; piece 2 stays open until 90.
    EXPECT_FALSE(counter.find(1));
    EXPECT_TRUE(counter.find(2));
    EXPECT_EQ(counter.next_due(), 90.0);
}

TEST(RepeatCounter, ACopyBeforeTheRadiosAnswerCounts) {
    double now = 0;
    RepeatCounter counter([&] { return now; });
    // No piece has this hash yet, so no change is reported, but the copy must be remembered for
    // the watch call that follows.
    EXPECT_TRUE(counter.heard({0x11, {0xa7}, 1, 5.0, -90}).empty());
    now = 0.5;
    counter.watch(1, 0x11);
    ASSERT_TRUE(counter.find(1));
    ASSERT_EQ(counter.find(1)->repeaters.size(), 1u);
    EXPECT_EQ(counter.find(1)->repeaters[0].hash, "a7");
}

TEST(RepeatCounter, Texts) {
    EXPECT_EQ(repeaters_text(1), "1 repeater");
    EXPECT_EQ(repeaters_text(2), "2 repeaters");
    EXPECT_EQ(repeater_line({"a7", 1, 7.25, -85}), "a7  1 hop  SNR 7.25 dB  RSSI -85 dBm");
    // Signal values that are absent are left out along with their labels, not shown as zero.
    EXPECT_EQ(repeater_line({"a701", 3, std::nullopt, std::nullopt}), "a701  3 hops");
}

// ---- station list ------------------------------------------------------------------------------

struct Heard {
    double at;
    std::string call;
    // Zero hops reads as "direct", and an absent value gives an empty field, as in "K1ABC:1::1 h
    // ago".
    std::optional<int> hops = 1;
};

struct StationCase {
    std::string name;
    std::vector<Heard> heard;
    double now;
    std::vector<std::string> want;  // call:count:hops:ago, newest first
};

void PrintTo(const StationCase& c, std::ostream* os) {
    *os << c.name;
}

class Stations : public ::testing::TestWithParam<StationCase> {};

// Ages are taken at the case's final time, not when each station was heard, and are rounded down:
// in NewestFirst, K1ABC is 150 - 0 = 150 s old and still reads "2 min ago".
TEST_P(Stations, NewestFirstWithCounts) {
    const StationCase& c = GetParam();
    double now = 0;
    StationList list([&] { return now; });
    for (const auto& h : c.heard) {
        now = h.at;
        list.heard({h.call, h.hops, 5.5, -90});
    }
    now = c.now;
    std::vector<std::string> got;
    for (const auto& s : list.stations())
        got.push_back(s.call + ":" + std::to_string(s.messages) + ":" + hops_text(s.hops) + ":" +
                      ago_text(now - s.last_heard));
    EXPECT_EQ(got, c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Stations,
    ::testing::Values(StationCase{"None", {}, 0, {}},
                      StationCase{"One", {{0, "K1ABC", 0}}, 5, {"K1ABC:1:direct:just now"}},
                      StationCase{
                          "NewestFirst",
                          {{0, "K1ABC"}, {10, "W1AW", 2}, {20, "N0CALL"}},
                          150,
                          {"N0CALL:1:1 hop:2 min ago", "W1AW:1:2 hops:2 min ago", "K1ABC:1:1 hop:2 min ago"}},
                      StationCase{"HeardAgainMovesUp",
                                  {{0, "K1ABC"}, {10, "W1AW"}, {20, "K1ABC", 3}},
                                  65,
                                  {"K1ABC:2:3 hops:45 s ago", "W1AW:1:1 hop:55 s ago"}},
                      StationCase{"UnknownHops", {{0, "K1ABC", std::nullopt}}, 4000, {"K1ABC:1::1 h ago"}}),
    [](const auto& info) { return info.param.name; });

TEST(StationList, TellsTheRowBeforeTheMove) {
    double now = 0;
    StationList list([&] { return now; });
    EXPECT_EQ(list.heard({"A", 0, {}, {}}), std::nullopt);
    EXPECT_EQ(list.heard({"B", 0, {}, {}}), std::nullopt);
    // After A then B the rows are B, A, so A is found at row 1 before it moves to the top. The two
    // new stations above had no earlier row and gave nullopt.
    EXPECT_EQ(list.heard({"A", 0, {}, {}}), std::optional<std::size_t>(1));
    ASSERT_EQ(list.stations().size(), 2u);
    EXPECT_EQ(list.stations()[0].call, "A");
    EXPECT_EQ(signal_text(7.25, -85), "SNR 7.25 dB  RSSI -85 dBm");
    EXPECT_EQ(signal_text(std::nullopt, -85), "RSSI -85 dBm");
    EXPECT_EQ(signal_text(std::nullopt, std::nullopt), "");
}

// ---- reconnect schedule ------------------------------------------------------------------------

TEST(ReconnectSchedule, BacksOffFromFiveToSixtySecondsOneTryAtATime) {
    double now = 0;
    ReconnectSchedule s([&] { return now; });
    EXPECT_FALSE(s.begin());  // not started
    s.start();
    std::vector<double> waits;
    for (int i = 0; i < 7; ++i) {
        ASSERT_TRUE(s.next_at());
        const double at = *s.next_at();
        // Measured from the moment of the last failure, not from when that try began: the 3
        // seconds a try takes do not shorten the next wait.
        waits.push_back(at - now);
        now = at - 0.001;
        EXPECT_FALSE(s.begin()) << "before its time";
        // Set to the due time itself rather than stepped by 0.001, which keeps the times whole
        // numbers so the waits can be compared exactly below.
        now = at;
        ASSERT_TRUE(s.begin());
        EXPECT_TRUE(s.trying());
        EXPECT_FALSE(s.begin()) << "a second try while one is under way";
        EXPECT_FALSE(s.next_at());
        now += 3;  // the try takes a while
        s.failed();
    }
    // The wait doubles after each failure until 60 caps it, where doubling 40 would have given 80.
    EXPECT_EQ(waits, (std::vector<double>{5, 10, 20, 40, 60, 60, 60}));
    EXPECT_EQ(s.tries(), 7);
}

TEST(ReconnectSchedule, StopEndsTheTriesAndAStartBeginsAfresh) {
    double now = 0;
    ReconnectSchedule s([&] { return now; });
    s.start();
    now = 5;
    ASSERT_TRUE(s.begin());
    s.failed();
    s.start();  // already trying: the schedule goes on
    // Still the second step of the schedule; a restart would have put it back to 5.
    EXPECT_EQ(s.wait(), 10);
    s.stop();
    EXPECT_FALSE(s.active());
    EXPECT_FALSE(s.next_at());
    now = 100;
    // The try that was due at 5 + 10 = 15 is long past, yet stop has cancelled it.
    EXPECT_FALSE(s.begin());
    s.start();
    // The first wait is 5 again, counted from the new start at 100.
    EXPECT_EQ(s.next_at(), 105.0);
    EXPECT_EQ(s.wait_left(), 5.0);
}

}  // namespace
}  // namespace velkor
