// When a block counts as a stall: the queue ahead of it as the host reports it, and the wait
// since the previous block where the host's times say nothing. The sequences are what a stream
// of 256-sample blocks with a 34.8 ms buffer met through a paced sound server: callbacks in
// pairs about 10 ms apart, then a pause, then a burst.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "audio/stall_watch.h"

namespace velkor {
namespace {

constexpr double BUFFER_MS = 34.8;
constexpr double BLOCK_MS = 256 * 1000.0 / 44100;  // 5.8

struct Callback {
    double after_ms;                // since the previous block
    std::optional<double> fill_ms;  // queued ahead of it, as the host says; none: no times
};

struct StallCase {
    std::string name;
    std::vector<Callback> blocks;
    int stalls;
};

void PrintTo(const StallCase& c, std::ostream* os) {
    *os << c.name;
}

// The steady pace before anything happens: the queue between 35 and 46 ms.
std::vector<Callback> steady_pace(int pairs) {
    std::vector<Callback> b;
    for (int i = 0; i < pairs; ++i) {
        b.push_back({i % 3 == 0 ? 15.0 : 10.0, 35.6 + 1.6 * (i % 3)});
        b.push_back({0.0, 41.4 + 1.6 * (i % 3)});
    }
    return b;
}

std::vector<Callback> followed_by(std::vector<Callback> before, const std::vector<Callback>& more) {
    before.insert(before.end(), more.begin(), more.end());
    return before;
}

class StallWatchTable : public ::testing::TestWithParam<StallCase> {};

TEST_P(StallWatchTable, CountsWhatLeftTheQueueDry) {
    const StallCase& c = GetParam();
    StallWatch w;
    w.reset(BUFFER_MS / 1000, BLOCK_MS / 1000);
    double now = 5000.0;
    int stalls = 0;
    for (const Callback& b : c.blocks) {
        now += b.after_ms / 1000;
        const std::optional<double> queued =
            b.fill_ms ? std::optional<double>(*b.fill_ms / 1000) : std::nullopt;
        if (w.starts_stall(now, queued)) ++stalls;
    }
    EXPECT_EQ(stalls, c.stalls) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StallWatchTable,
    ::testing::Values(
        StallCase{"the steady pace", steady_pace(50), 0},
        // The wait exceeds the granted buffer, yet 17 ms stayed queued: the sink played clean.
        StallCase{
            "a wait longer than the buffer that left the queue at 17 ms",
            followed_by(steady_pace(5), {{45.0, 35.8}, {0.0, 41.6}, {0.1, 17.2}, {0.0, 23.0}, {0.0, 28.8}}),
            0},
        StallCase{"a queue that ran dry counts once, not per block of the burst",
                  followed_by(steady_pace(5),
                              {{55.1, 39.3}, {0.0, 45.1}, {1.1, 0.0}, {0.0, 5.8}, {0.8, 10.9}, {0.0, 16.7}}),
                  1},
        StallCase{"a sound server that stopped and left 9.5 ms queued",
                  followed_by(steady_pace(5), {{40.4, 9.5}, {0.0, 15.3}, {0.1, 21.0}}), 1},
        StallCase{
            "two incidents with the queue filled between them",
            followed_by(followed_by(steady_pace(5), {{55.0, 0.0}, {0.0, 5.8}, {0.5, 11.6}, {0.0, 17.4}}),
                        followed_by(steady_pace(5), {{45.0, 3.0}, {0.0, 8.8}, {0.5, 14.6}})),
            2},
        StallCase{"a queue that stays low is one incident",
                  followed_by(steady_pace(5), {{30, 2}, {10, 4}, {10, 3}, {10, 5}}), 1},
        // No times from the host: the wait is the sign, against the whole buffer.
        StallCase{"no times: a wait longer than the buffer",
                  {{10, {}}, {0, {}}, {10, {}}, {36.0, {}}, {0, {}}, {10, {}}, {50.0, {}}},
                  2},
        StallCase{"no times: waits within the buffer", {{10, {}}, {0, {}}, {34.0, {}}, {0, {}}, {15, {}}}, 0},
        // Times at a fixed offset from now never move, so they cannot tell a queue run dry.
        StallCase{"times at a fixed offset: the wait decides",
                  {{10, 34.8}, {0, 34.8}, {10, 34.8}, {40.0, 34.8}, {0, 34.8}, {20, 34.8}},
                  1}));

}  // namespace
}  // namespace velkor
