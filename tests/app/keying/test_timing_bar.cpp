/*
 * Checks layout_bar, which turns keyed elements, the dit length and the threshold into plain
 * geometry, so nothing has to be drawn. The span in ms is settled first, and markers and bars then
 * share that one scale: at a width of 800 a time lands at x = 10 + 700 * ms / span. The tests
 * start from at_dit and change just the fields they are about.
 */
#include <gtest/gtest.h>

#include "app/keying/timing_bar.h"

using namespace velkor;

namespace {

// Nothing is keyed yet: rows, live element and letter keep their defaults until a test sets them.
BarInput at_dit(double dit_ms) {
    BarInput in;
    in.width = 800;
    in.height = 96;
    in.dit_ms = dit_ms;
    in.threshold_ms = 2 * dit_ms;  // midway between dit and a 3-dit dah
    return in;
}

TEST(TimingBarSpan, ThreeHundredMsUpToEightyMsDitsThenOneAndAQuarterTargets) {
    // The target is a dah of three dits: 100 ms dits give 1.25 * 300 = 375. At 80 ms the formula
    // reaches exactly 300, and below that the floor holds.
    const std::pair<double, double> cases[] = {{40, 300}, {80, 300}, {100, 375}, {200, 750}, {500, 1875}};
    for (auto [dit, span] : cases) EXPECT_DOUBLE_EQ(layout_bar(at_dit(dit)).span_ms, span) << dit;
}

TEST(TimingBarSpan, GrowsToFitTheLongestElementOrTheLiveOne) {
    BarInput in = at_dit(80);
    in.rows = {{"-", 400, 160}};
    // The longest element gets a tenth more room: 1.1 * 400 = 440, which beats the 300 that the
    // dit asks for.
    EXPECT_DOUBLE_EQ(layout_bar(in).span_ms, 440);
    in.live_ms = 1000;
    EXPECT_DOUBLE_EQ(layout_bar(in).span_ms, 1100);
}

TEST(TimingBarGeometry, MarkersSitAtTheirDurationsWithLabels) {
    BarInput in = at_dit(80);  // span 300, plot from 10 to 710
    const BarGeometry g = layout_bar(in);
    ASSERT_EQ(g.markers.size(), 3u);
    const struct {
        double x;
        const char* colour;
        double on;
        const char* label;
    } want[] = {{10 + 700 * 80.0 / 300, "#3a9a4a", 2, "dit 80"},
                {10 + 700 * 160.0 / 300, "#d03030", 5, "threshold 160"},
                {10 + 700 * 240.0 / 300, "#3a6ac8", 2, "3x dit 240"}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(g.markers[i].x, want[i].x);
        EXPECT_EQ(g.markers[i].colour, want[i].colour);
        EXPECT_EQ(g.markers[i].dash_on, want[i].on);
        EXPECT_EQ(g.markers[i].dash_off, 3);
        EXPECT_EQ(g.markers[i].label.text, want[i].label);
        EXPECT_EQ(g.markers[i].label.colour, want[i].colour);
        // The markers end 20 px above the bottom edge, at 76, and their labels sit 3 px below
        // that.
        EXPECT_DOUBLE_EQ(g.markers[i].label.y, 96 - 20 + 3);
        EXPECT_DOUBLE_EQ(g.markers[i].y0, 6);
        EXPECT_DOUBLE_EQ(g.markers[i].y1, 76);
    }
}

TEST(TimingBarGeometry, NumbersAreTruncatedAndWidthHasAFloor) {
    BarInput in = at_dit(86.9);
    in.threshold_ms = 163.99;
    in.width = 120;  // too narrow: drawn as 400 wide
    in.rows = {{".", 99.99, 160}};
    const BarGeometry g = layout_bar(in);
    EXPECT_EQ(g.w, 400);
    EXPECT_EQ(g.markers[0].label.text, "dit 86");
    EXPECT_EQ(g.markers[1].label.text, "threshold 163");
    // The product is truncated, not the dit: 3 * 86.9 = 260.7 shows 260, where 3 * 86 would show
    // 258.
    EXPECT_EQ(g.markers[2].label.text, "3x dit 260");
    EXPECT_EQ(g.rows[0].label.text, ". 99");
}

TEST(TimingBarRows, ColouredByClassOrOrangeNearTheirOwnThreshold) {
    // The near band is 15 % of 160, so 24 ms: 137 and 183 are 23 ms away and inside, while 184 is
    // 24 ms away and outside.
    BarInput in = at_dit(80);
    in.rows = {{".", 100, 160},   // dit, 37 % below
               {"-", 250, 160},   // dah, far
               {".", 137, 160},   // dit within 15 %: near
               {"-", 183, 160},   // dah within 15 %: near
               {"-", 184, 160}};  // exactly 15 % away: not near
    const BarGeometry g = layout_bar(in);
    ASSERT_EQ(g.rows.size(), 5u);
    EXPECT_EQ(g.rows[0].rect.colour, "#3a9a4a");
    EXPECT_EQ(g.rows[1].rect.colour, "#3a6ac8");
    EXPECT_EQ(g.rows[2].rect.colour, "#e08a00");
    EXPECT_EQ(g.rows[3].rect.colour, "#e08a00");
    EXPECT_EQ(g.rows[4].rect.colour, "#3a6ac8");
    // The near call is judged against the element's own threshold, not today's.
    in.threshold_ms = 300;
    // Against the new 300 this 137 ms dit would be 163 ms away and green; it stays orange because
    // its row carries 160.
    EXPECT_EQ(layout_bar(in).rows[2].rect.colour, "#e08a00");
}

TEST(TimingBarRows, HeightsPositionsAndLiveBar) {
    BarInput in = at_dit(80);
    in.rows = {{".", 90, 160}, {"-", 600, 160}};
    in.live_ms = 50;
    BarGeometry g = layout_bar(in);
    // The 66 px of height are shared by at least four rows, so two elements and the live one still
    // get 66 / 4 each.
    EXPECT_DOUBLE_EQ(g.row_height, 16.5);
    EXPECT_DOUBLE_EQ(g.bar_height, 13.5);
    EXPECT_DOUBLE_EQ(g.rows[1].rect.y0, 6 + 16.5);
    EXPECT_DOUBLE_EQ(g.rows[0].rect.x0, 10);
    EXPECT_DOUBLE_EQ(g.span_ms, 660);  // 1.1 x the longest
    // When the longest element sets the span, its bar always fills 1 / 1.1 of the plot, which
    // leaves room for the label 4 px after it.
    EXPECT_DOUBLE_EQ(g.rows[1].rect.x1, 10 + 700 / 1.1);
    EXPECT_DOUBLE_EQ(g.rows[1].label.x, 14 + 700 / 1.1);
    EXPECT_DOUBLE_EQ(g.rows[1].label.y, 6 + 16.5 + 13.5 / 2);
    EXPECT_EQ(g.rows[0].label.colour, "#444444");
    ASSERT_TRUE(g.live.has_value());
    // The live bar takes the slot below the finished rows, here the third.
    EXPECT_DOUBLE_EQ(g.live->y0, 6 + 2 * 16.5);
    EXPECT_EQ(g.live->colour, "#aaaaaa");

    // Beyond four rows they get thinner, the bars never below 4 px.
    in.rows.assign(7, {".", 90, 160});
    g = layout_bar(in);
    // The live element is still set and counts as a row, so seven elements make eight.
    EXPECT_DOUBLE_EQ(g.row_height, 66.0 / 8);
    EXPECT_DOUBLE_EQ(g.bar_height, 66.0 / 8 - 3);
    in.rows.assign(30, {".", 90, 160});
    // With 31 rows the height less the 3 px gap would be negative (66 / 31 - 3), so the floor of 4
    // applies.
    EXPECT_DOUBLE_EQ(layout_bar(in).bar_height, 4);
}

TEST(TimingBarText, BigLetterOrPatternSoFarAndLegend) {
    BarInput in = at_dit(80);
    EXPECT_FALSE(layout_bar(in).big.has_value());

    in.rows = {{".", 90, 160}, {"-", 250, 160}};
    BarGeometry g = layout_bar(in);
    ASSERT_TRUE(g.big.has_value());
    EXPECT_EQ(g.big->text, ".-");
    EXPECT_EQ(g.big->points, 14);
    EXPECT_EQ(g.big->colour, "#999999");
    // While no letter is known the pattern takes the big text's place, so it isn't shown a second
    // time below.
    EXPECT_FALSE(g.pattern.has_value());

    in.letter = "A";
    g = layout_bar(in);
    EXPECT_EQ(g.big->text, "A");
    EXPECT_EQ(g.big->points, 22);
    EXPECT_TRUE(g.big->bold);
    // This is the middle of the 90 px strip between the plot's right end at 710 and the edge at
    // 800.
    EXPECT_DOUBLE_EQ(g.big->x, 800 - 45);
    // Half of the 76 px above the label strip is 38; the letter moves up 6 and the pattern down 16
    // so both fit.
    EXPECT_DOUBLE_EQ(g.big->y, 38 - 6);
    ASSERT_TRUE(g.pattern.has_value());
    EXPECT_EQ(g.pattern->text, ".-");
    EXPECT_DOUBLE_EQ(g.pattern->y, 38 + 16);

    EXPECT_EQ(g.legend.text, "orange = near threshold");
    EXPECT_EQ(g.legend.anchor, Anchor::SouthEast);
    EXPECT_DOUBLE_EQ(g.legend.x, 796);
    EXPECT_DOUBLE_EQ(g.legend.y, 93);
}

}  // namespace
