/*
 * Checks the filter that turns raw key reports, with or without an auto-repeat flag, into down and
 * up edges. An unflagged release is held back until a poll, a later press or a flush settles it,
 * because a press right behind it means the key never went up. Times are passed in by hand, so no
 * test waits.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/keying/repeat_filter.h"

using namespace velkor;

namespace {

struct Edges {
    std::vector<std::pair<char, double>> seen;
    // Both callbacks capture this, so an Edges must stay where it was built: a copy's filter would
    // still write to the first one's list.
    RepeatFilter filter{[this](double t) {
                            seen.push_back({'d', t});
                        },
                        [this](double t) {
                            seen.push_back({'u', t});
                        }};
};

TEST(RepeatFilter, FlaggedAutoRepeatKeepsOneDownAndOneUp) {
    Edges e;
    e.filter.press(1.0, false);
    e.filter.press(1.5, true);
    e.filter.release(1.53, true);  // a flagged repeat pair
    e.filter.press(1.53, true);
    e.filter.release(2.0, false);
    // 1 ms after the release it is still held; the poll at 10 ms lets it out.
    e.filter.poll(2.001);
    EXPECT_TRUE(e.filter.release_pending());
    e.filter.poll(2.01);
    // Flagged presses are passed on (a second key-down changes nothing); one release only.
    ASSERT_FALSE(e.seen.empty());
    EXPECT_EQ(e.seen.front(), std::make_pair('d', 1.0));
    EXPECT_EQ(e.seen.back(), std::make_pair('u', 2.0));
    EXPECT_EQ(std::count_if(e.seen.begin(), e.seen.end(), [](auto& s) { return s.first == 'u'; }), 1);
}

TEST(RepeatFilter, UnflaggedReleasePressPairIsAnAutoRepeat) {
    Edges e;
    e.filter.press(1.0, false);
    for (int i = 1; i <= 5; ++i) {
        const double t = 1.0 + 0.03 * i;
        e.filter.release(t, false);
        // The press comes 0.2 ms after the release and cancels it; neither is passed on.
        e.filter.press(t + 0.0002, false);
    }
    e.filter.release(1.3, false);
    e.filter.poll(1.4);
    ASSERT_EQ(e.seen.size(), 2u);
    EXPECT_EQ(e.seen[0], std::make_pair('d', 1.0));
    EXPECT_EQ(e.seen[1], std::make_pair('u', 1.3));  // the release keeps its own time
}

TEST(RepeatFilter, RealReleaseThenPressAreBothPassedOn) {
    Edges e;
    e.filter.press(1.0, false);
    e.filter.release(1.1, false);
    // The press itself first delivers the held release, so the up at 1.1 comes before the down at
    // 1.18.
    e.filter.press(1.18, false);  // a new element 80 ms later, before any poll
    ASSERT_EQ(e.seen.size(), 3u);
    EXPECT_EQ(e.seen[1], std::make_pair('u', 1.1));
    EXPECT_EQ(e.seen[2], std::make_pair('d', 1.18));
}

TEST(RepeatFilter, FlushPassesTheReleaseAtOnce) {
    Edges e;
    e.filter.press(1.0, false);
    e.filter.release(1.1, false);
    e.filter.release(1.1005, false);  // a duplicate report keeps the first time
    e.filter.flush();
    ASSERT_EQ(e.seen.size(), 2u);
    EXPECT_EQ(e.seen[1], std::make_pair('u', 1.1));
    EXPECT_FALSE(e.filter.release_pending());
}

}  // namespace
