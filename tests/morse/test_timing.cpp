/*
 * Checks timings(), which turns a speed and an optional Farnsworth speed into the seconds of a
 * dit, a character gap and a word gap. Named rows feed one parameterized test; two plain tests
 * cover a rounded example and the point where the two gap formulas meet.
 */
#include <gtest/gtest.h>

#include <optional>

#include "morse/timing.h"

namespace velkor {
namespace {

struct TimingCase {
    const char* name;
    double wpm;
    // No value and 0.0 both give the standard gaps of 3 and 7 dits, while 0.5 counts as 1.
    std::optional<double> fwpm;
    double dit, char_gap, word_gap;
};

void PrintTo(const TimingCase& c, std::ostream* os) {
    *os << c.name;
}

class TimingTest : public ::testing::TestWithParam<TimingCase> {};

TEST_P(TimingTest, Triple) {
    const auto& c = GetParam();
    const Timings t = timings(c.wpm, c.fwpm);
    // The dit is 1.2 / speed in every row, with speeds below 1 taken as 1; Farnsworth spacing
    // stretches only the gaps.
    EXPECT_NEAR(t.dit, c.dit, 1e-12) << c.name;
    EXPECT_NEAR(t.char_gap, c.char_gap, 1e-9) << c.name;
    EXPECT_NEAR(t.word_gap, c.word_gap, 1e-9) << c.name;
}

// Farnsworth at 20/10: ta = (1200 - 372) / 200 = 4.14 s spread over 19 units.
// At 20/0.5 the Farnsworth speed counts as 1: ta = (1200 - 37.2) / 20 = 58.14 s.
const TimingCase kTimingCases[] = {
    {"standard 15", 15, std::nullopt, 0.08, 0.24, 0.56},
    {"standard 20", 20, std::nullopt, 0.06, 0.18, 0.42},
    {"Farnsworth 20/10", 20, 10.0, 0.06, 3 * 4.14 / 19, 7 * 4.14 / 19},
    {"Farnsworth equal to speed", 20, 20.0, 0.06, 0.18, 0.42},
    {"Farnsworth above speed", 20, 25.0, 0.06, 0.18, 0.42},
    {"Farnsworth zero", 20, 0.0, 0.06, 0.18, 0.42},
    {"Farnsworth below 1 counts as 1", 20, 0.5, 0.06, 3 * 58.14 / 19, 7 * 58.14 / 19},
    {"speed below 1 counts as 1", 0.5, std::nullopt, 1.2, 3.6, 8.4},
    {"zero speed counts as 1", 0, std::nullopt, 1.2, 3.6, 8.4},
    {"negative speed counts as 1", -5, std::nullopt, 1.2, 3.6, 8.4},
};

INSTANTIATE_TEST_SUITE_P(Cases, TimingTest, ::testing::ValuesIn(kTimingCases));

TEST(Timing, FarnsworthExample) {
    const Timings t = timings(20, 10.0);
    EXPECT_NEAR(t.char_gap, 0.6537, 5e-5);
    EXPECT_NEAR(t.word_gap, 1.5253, 5e-5);
}

TEST(Timing, BranchesMeetAtEqualSpeeds) {
    // Just below the speed the Farnsworth formula is within a hair of 3 and 7 dits.
    const Timings f = timings(25, 25 - 1e-9);
    // At equal speeds 60 / s - 37.2 / s = 22.8 / s, which is 19 dits of 1.2 / s, so both ways give
    // gaps of 0.144 s and 0.336 s at 25.
    const Timings s = timings(25);
    EXPECT_NEAR(f.char_gap, s.char_gap, 1e-9);
    EXPECT_NEAR(f.word_gap, s.word_gap, 1e-9);
}

}  // namespace
}  // namespace velkor
