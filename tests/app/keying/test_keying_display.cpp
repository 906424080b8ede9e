/*
 * Checks how keying numbers and patterns become display text: rounding to a bounded whole number,
 * the pattern with its optional block mark, and the speed line.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "app/keying/keying_display.h"

using namespace velkor;

namespace {

TEST(RoundHalfEven, HalvesGoToTheEvenNeighbour) {
    // Converting NaN or a double beyond the range of long is undefined in C++, so these inputs
    // need an answer of their own: huge values stop at 1000000000 either way, and NaN gives 0.
    const std::pair<double, long> cases[] = {{0.5, 0},
                                             {1.5, 2},
                                             {2.5, 2},
                                             {3.5, 4},
                                             {14.49, 14},
                                             {14.51, 15},
                                             {-2.5, -2},
                                             {-3.5, -4},
                                             {15.0, 15},
                                             {1e300, 1000000000},
                                             {-1e300, -1000000000},
                                             {HUGE_VAL, 1000000000},
                                             {std::nan(""), 0}};
    for (auto [v, want] : cases) EXPECT_EQ(round_half_even(v), want) << v;
}

TEST(KeyRowTexts, PatternAndSpeed) {
    EXPECT_EQ(pattern_text(".-", false), ".-");
    EXPECT_EQ(pattern_text(".-", true), ".-\u25AE");
    EXPECT_EQ(pattern_text("", true), "\u25AE");
    EXPECT_EQ(speed_text(15.0), "Your speed ~15 WPM");
    // Both halves are needed: 12.5 goes down and 13.5 goes up, so neither plain truncation nor
    // rounding halves up would pass.
    EXPECT_EQ(speed_text(12.5), "Your speed ~12 WPM");
    EXPECT_EQ(speed_text(13.5), "Your speed ~14 WPM");
    // A decoder started from a hand-edited speed shows a bounded whole number.
    EXPECT_EQ(speed_text(1e300), "Your speed ~999 WPM");
    EXPECT_EQ(speed_text(-1e300), "Your speed ~0 WPM");
}

}  // namespace
