// The rule that decides the stream's output latency: counted gaps and quiet times against the
// latency asked. The device is simulated: it grants what is asked, and asks 34.8 ms by itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "audio/latency_rule.h"

namespace velkor {
namespace {

using namespace std::chrono_literals;
using Gaps = LatencyRule::Gaps;

// In milliseconds, while the rule works in seconds. The simulated device never asks for less than
// this, so it is also the latency expected of a row that leaves `asked_ms` out.
constexpr double NATURAL_MS = 34.8;

// One look at the stream (or an operator's choice) and what the stream asks after it; a step
// re-opens the stream at once.
struct Look {
    // Counted from the first open and not restarted by a re-open. A look at 3300 after a re-open
    // at 2800 is thus only 500 ms into the new stream, inside its first second.
    int ms = 0;                    // since the stream first opened
    // A running total that carries on across re-opens: a row repeating the previous number reports
    // no new gap, and one that left it out would drop the count to zero.
    std::uint64_t underflows = 0;  // counted so far while sound was due
    std::uint64_t stalls = 0;
    bool sounding = false;
    // Checked after any step made in the same look, so the row where a step is due already carries
    // the new figure.
    double asked_ms = NATURAL_MS;
    // Applied before the rule is updated in the same look; empty leaves the current choice alone.
    std::optional<AudioBuffer> choose = std::nullopt;
};

struct Case {
    std::string name;
    AudioBuffer buffer;
    std::vector<Look> looks;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's sentence on a failure.
// The generated test names are only "case0", "case1" and so on.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// The device's side of the bargain, in seconds: a floor of 0.06 gives 0.06, and a floor under
// 0.0348 gives 0.0348.
double device_asks(double floor) {
    return std::max(floor, NATURAL_MS / 1000.0);
}

class LatencyRuleTable : public ::testing::TestWithParam<Case> {};

// Plays the stream's part for one row: it reports each look to the rule, re-opens whenever a step
// comes back, then compares the latency asked. One rule lives through the whole row, so every look
// depends on those before it.
TEST_P(LatencyRuleTable, AskedLatencyFollowsTheLooks) {
    const Case& c = GetParam();
    // A made-up instant: all times are computed from it, so nothing sleeps and the results do not
    // depend on the machine's speed.
    const auto t0 = LatencyRule::Clock::time_point{} + 100s;
    LatencyRule rule(c.buffer);
    rule.opened(t0, device_asks(rule.floor()), {});
    for (const Look& l : c.looks) {
        const auto t = t0 + std::chrono::milliseconds(l.ms);
        const Gaps gaps{l.underflows, l.stalls};
        if (l.choose) rule.choose(*l.choose);
        // A step is only a request. The rule learns that the stream was re-opened from `opened`,
        // which also takes the current counts as the new baseline; without them, gaps from before
        // the re-open could be counted again.
        if (const auto step = rule.update(t, gaps, l.sounding)) {
            EXPECT_FALSE(l.sounding) << c.name << ": a step while sound is due, at " << l.ms << " ms";
            EXPECT_FALSE(step->reason.empty());
            // The floor must already be raised when the step is returned, because later opens
            // start from it.
            EXPECT_EQ(rule.floor(), step->asked);
            rule.opened(t, device_asks(step->asked), gaps);
        }
        EXPECT_NEAR(rule.asked() * 1000.0, l.asked_ms, 0.01) << c.name << ", at " << l.ms << " ms";
    }
}

const double STEP1 = NATURAL_MS * 1.5;  // 52.2
// A third step would give 117.45 ms, which the rule caps at 100.
const double STEP2 = STEP1 * 1.5;       // 78.3

// Quiet is timed from the first look without sound, not from the last one with it. In the first
// row sound is last seen at 2000 and quiet first seen at 2100, so 3050 is too early (950 ms) and
// 3100 steps to 52.2. In the last row Safe is chosen under sound at 2000, quiet begins at 2500 and
// 60 ms is asked at 3500; Short, chosen at 4000, only 500 ms after that re-open, is not asked in
// that look but is by 5000.
INSTANTIATE_TEST_SUITE_P(
    Cases, LatencyRuleTable,
    ::testing::Values(
        Case{"an underflow while sound is due steps once a second has been quiet",
             AudioBuffer::Auto,
             {{.ms = 1500, .underflows = 1, .sounding = true},
              {.ms = 2000, .underflows = 1, .sounding = true},
              {.ms = 2100, .underflows = 1},
              {.ms = 3050, .underflows = 1},
              {.ms = 3100, .underflows = 1, .asked_ms = STEP1},
              {.ms = 9000, .underflows = 1, .asked_ms = STEP1}}},
        Case{"a callback stall steps as an underflow does",
             AudioBuffer::Auto,
             {{.ms = 1200, .stalls = 1, .sounding = true},
              {.ms = 1300, .stalls = 1},
              {.ms = 2300, .stalls = 1, .asked_ms = STEP1}}},
        Case{"no step while sound is due, however long after the gap",
             AudioBuffer::Auto,
             {{.ms = 1500, .underflows = 1, .sounding = true},
              {.ms = 5000, .underflows = 1, .sounding = true},
              {.ms = 5900, .underflows = 1},  // a pause between elements is not a quiet second
              {.ms = 6000, .underflows = 1, .sounding = true},
              {.ms = 30000, .underflows = 1, .sounding = true},
              {.ms = 30100, .underflows = 1},
              {.ms = 31000, .underflows = 1},
              {.ms = 31100, .underflows = 1, .asked_ms = STEP1}}},
        Case{"gaps in the first second after the open are not counted",
             AudioBuffer::Auto,
             {{.ms = 100, .stalls = 1, .sounding = true},
              {.ms = 900, .underflows = 2, .stalls = 1, .sounding = true},
              {.ms = 1000, .underflows = 2, .stalls = 1},
              {.ms = 5000, .underflows = 2, .stalls = 1}}},
        Case{"gaps counted while nothing sounds are none (the counts stay)",
             AudioBuffer::Auto,
             {{.ms = 2000}, {.ms = 4000}, {.ms = 9000}}},
        Case{"one step per incident: the gaps until the re-open belong to it",
             AudioBuffer::Auto,
             {{.ms = 1500, .underflows = 1, .sounding = true},
              {.ms = 1600, .underflows = 3, .stalls = 1, .sounding = true},
              {.ms = 1700, .underflows = 4, .stalls = 2, .sounding = true},
              {.ms = 1800, .underflows = 4, .stalls = 2},
              {.ms = 2800, .underflows = 4, .stalls = 2, .asked_ms = STEP1},
              {.ms = 3300, .underflows = 5, .stalls = 2, .sounding = true, .asked_ms = STEP1},  // settling
              {.ms = 3400, .underflows = 5, .stalls = 2, .asked_ms = STEP1},
              {.ms = 9000, .underflows = 5, .stalls = 2, .asked_ms = STEP1}}},
        Case{"each new incident steps half as much again, up to 100 ms, never back",
             AudioBuffer::Auto,
             {{.ms = 2000, .underflows = 1, .sounding = true},
              {.ms = 2100, .underflows = 1},
              {.ms = 3100, .underflows = 1, .asked_ms = STEP1},
              {.ms = 5000, .underflows = 2, .sounding = true, .asked_ms = STEP1},
              {.ms = 5100, .underflows = 2, .asked_ms = STEP1},
              {.ms = 6100, .underflows = 2, .asked_ms = STEP2},
              {.ms = 8000, .underflows = 2, .stalls = 1, .sounding = true, .asked_ms = STEP2},
              {.ms = 8100, .underflows = 2, .stalls = 1, .asked_ms = STEP2},
              {.ms = 9100, .underflows = 2, .stalls = 1, .asked_ms = 100},
              {.ms = 12000, .underflows = 3, .stalls = 2, .sounding = true, .asked_ms = 100},
              {.ms = 12100, .underflows = 3, .stalls = 2, .asked_ms = 100},
              {.ms = 20000, .underflows = 3, .stalls = 2, .asked_ms = 100}}},
        Case{"Short keeps the device's own figure whatever happens",
             AudioBuffer::Short,
             {{.ms = 2000, .underflows = 1, .stalls = 1, .sounding = true},
              {.ms = 2100, .underflows = 1, .stalls = 1},
              {.ms = 9000, .underflows = 1, .stalls = 1}}},
        Case{"Safe starts at 60 ms and deepens from there",
             AudioBuffer::Safe,
             {{.ms = 10, .asked_ms = 60},
              {.ms = 2000, .underflows = 1, .sounding = true, .asked_ms = 60},
              {.ms = 2100, .underflows = 1, .asked_ms = 60},
              {.ms = 3100, .underflows = 1, .asked_ms = 90}}},
        Case{"a new choice is asked at the next quiet second; only a choice goes back",
             AudioBuffer::Auto,
             {{.ms = 2000, .sounding = true, .choose = AudioBuffer::Safe},
              {.ms = 2500, .asked_ms = NATURAL_MS},
              {.ms = 3500, .asked_ms = 60},
              {.ms = 4000, .asked_ms = 60, .choose = AudioBuffer::Short},
              {.ms = 5000, .asked_ms = NATURAL_MS},
              {.ms = 6000, .asked_ms = NATURAL_MS, .choose = AudioBuffer::Auto},
              {.ms = 8000, .asked_ms = NATURAL_MS}}}),
    [](const ::testing::TestParamInfo<Case>& info) { return "case" + std::to_string(info.index); });

// The paced-sink tests build parameterized test names from these texts, so they must stay free of
// spaces and punctuation.
TEST(LatencyRule, ChoicesHaveTheirTexts) {
    EXPECT_EQ(audio_buffer_text(AudioBuffer::Auto), "Auto");
    EXPECT_EQ(audio_buffer_text(AudioBuffer::Short), "Short");
    EXPECT_EQ(audio_buffer_text(AudioBuffer::Safe), "Safe");
}

// Mixed counts check both the plural and the singular in one reason.
TEST(LatencyRule, TheStepSaysWhatWasCounted) {
    const auto t0 = LatencyRule::Clock::time_point{} + 100s;
    LatencyRule rule(AudioBuffer::Auto);
    rule.opened(t0, 0.0348, {});
    // Past the first second, so the gaps count, but sound is due and the step has to wait.
    EXPECT_FALSE(rule.update(t0 + 1500ms, {2, 1}, true));
    // 1100 ms after the last look, yet this is the first quiet one, so the quiet second only
    // starts here.
    const auto step = rule.update(t0 + 2600ms, {2, 1}, false);
    EXPECT_FALSE(step);
    // Exactly 1000 ms of quiet is enough.
    const auto later = rule.update(t0 + 3600ms, {2, 1}, false);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->reason, "2 underflows and 1 callback stall while sound was due");
    // In seconds: 0.0348 times 1.5.
    EXPECT_NEAR(later->asked, 0.0522, 1e-9);
}

}  // namespace
}  // namespace velkor
