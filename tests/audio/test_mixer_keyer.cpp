// The paddle keyer inside the stream's block computation, driven block by block without a device:
// the sidetone it forms must turn on and off on the exact samples of ideal elements.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/tone_mixer.h"
#include "keyer_report_text.h"

namespace velkor {
namespace {

using Block = std::vector<std::int16_t>;
constexpr std::size_t FRAMES = 256;
constexpr std::int64_t DIT = 2646;  // 20 WPM at 44,100 Hz

// Runs the mixer to `until` samples; `at_block` is called before each block with its first sample.
template <class F>
Block run(ToneMixer& m, std::int64_t until, F at_block) {
    Block out;
    for (std::int64_t s = 0; s < until; s += FRAMES) {
        at_block(s);
        Block b(FRAMES, std::int16_t{12345});
        m.fill(b.data(), FRAMES);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

// The sound of a sidetone switched on and off exactly at the given samples: a plain mixer filled
// in the same blocks, each cut where an edge falls.
Block ideal(const std::vector<std::int64_t>& edges, std::size_t length) {
    ToneMixer ref(600, 0.6);
    Block out(length);
    std::int64_t at = 0;
    bool on = false;
    auto fill_to = [&](std::int64_t to) {
        while (at < to) {
            const std::int64_t block_end = (at / std::int64_t(FRAMES) + 1) * std::int64_t(FRAMES);
            const std::int64_t stop = std::min(to, block_end);
            ref.fill(out.data() + at, static_cast<std::size_t>(stop - at));
            at = stop;
        }
    };
    for (const std::int64_t e : edges) {
        fill_to(e);
        on = !on;
        on ? ref.on() : ref.off();
    }
    fill_to(static_cast<std::int64_t>(length));
    return out;
}

std::vector<KeyerReport> reports(ToneMixer& m) {
    std::vector<KeyerReport> all(KeyerReportRing::CAPACITY);
    all.resize(m.keyer_reports(all.data(), all.size()));
    return all;
}

using testing::pattern_of;

std::vector<std::int64_t> edges(const std::vector<KeyerReport>& rs) {
    std::vector<std::int64_t> e;
    for (const auto& r : rs)
        if (r.kind != KeyerReport::Kind::Idle) e.push_back(r.tick);
    return e;
}

struct Squeeze {
    const char* name;
    KeyerMode mode;
    std::int64_t release_at;  // both paddles let go before the block holding this sample
};

class MixerKeyer : public ::testing::TestWithParam<Squeeze> {};

// A squeezed C: the dah paddle first, the dit paddle two blocks later, both held, both let go
// in the second dah (B then adds its dit) or in the second dit (A stops there).
TEST_P(MixerKeyer, ASqueezedLetterSoundsForExactlyItsElements) {
    const Squeeze& c = GetParam();
    ToneMixer m(600, 0.6);
    m.keyer_configure(true, c.mode, DIT);
    const std::int64_t length = 40 * 1024;
    const Block out = run(m, length, [&](std::int64_t s) {
        if (s == 0) m.keyer_paddle(Paddle::Dah, true);
        if (s == 2 * FRAMES) m.keyer_paddle(Paddle::Dit, true);
        if (s <= c.release_at && c.release_at < s + std::int64_t(FRAMES)) {
            m.keyer_paddle(Paddle::Dit, false);
            m.keyer_paddle(Paddle::Dah, false);
        }
    });
    const auto rs = reports(m);
    EXPECT_EQ(pattern_of(rs), "-.-.");
    const std::vector<std::int64_t> want = {0,       3 * DIT, 4 * DIT,  5 * DIT,
                                            6 * DIT, 9 * DIT, 10 * DIT, 11 * DIT};
    EXPECT_EQ(edges(rs), want);
    ASSERT_FALSE(rs.empty());
    EXPECT_EQ(rs.back().kind, KeyerReport::Kind::Idle);
    for (const auto& r : rs) {
        if (r.kind == KeyerReport::Kind::Idle) continue;
        EXPECT_DOUBLE_EQ(r.t, double(r.tick) / ToneMixer::RATE);
    }

    // Sample for sample the sidetone of a key switched at exactly those samples.
    const Block ref = ideal(want, out.size());
    std::size_t first_diff = out.size();
    for (std::size_t i = 0; i < out.size(); ++i)
        if (out[i] != ref[i]) {
            first_diff = i;
            break;
        }
    EXPECT_EQ(first_diff, out.size()) << "the keyed tone leaves the ideal one at sample " << first_diff;
    EXPECT_FALSE(m.keyer_busy());
    EXPECT_EQ(m.gain(), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Modes, MixerKeyer,
                         ::testing::Values(Squeeze{"B_let_go_in_the_second_dah", KeyerMode::IambicB, 7 * DIT},
                                           Squeeze{"A_let_go_in_the_second_dit", KeyerMode::IambicA,
                                                   10 * DIT + 300}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MixerKeyerTaps, ATapBetweenTwoBlocksStillKeysADit) {
    ToneMixer m;
    m.keyer_configure(true, KeyerMode::IambicA, DIT);
    run(m, 8 * 1024, [&](std::int64_t s) {
        if (s == 5 * FRAMES) {
            m.keyer_paddle(Paddle::Dit, true);
            m.keyer_paddle(Paddle::Dit, false);
        }
    });
    const auto rs = reports(m);
    EXPECT_EQ(pattern_of(rs), ".");
    EXPECT_EQ(edges(rs), (std::vector<std::int64_t>{5 * FRAMES, 5 * FRAMES + DIT}));
}

TEST(MixerKeyerTaps, SwitchedOffThePaddlesKeyNothingAndAHeldPaddleKeysWhenSwitchedOn) {
    ToneMixer m;
    const Block quiet = run(m, 4 * FRAMES, [&](std::int64_t s) {
        if (s == 0) m.keyer_paddle(Paddle::Dah, true);
    });
    EXPECT_TRUE(reports(m).empty());
    for (const std::int16_t v : quiet) ASSERT_EQ(v, 0);
    m.keyer_configure(true, KeyerMode::IambicB, DIT);
    run(m, 4 * FRAMES, [](std::int64_t) {});
    const auto rs = reports(m);
    ASSERT_EQ(pattern_of(rs), "-");
    EXPECT_EQ(rs[0].tick, 4 * std::int64_t(FRAMES));
    EXPECT_TRUE(m.keyer_busy());
    EXPECT_TRUE(m.sounding());
}

TEST(MixerKeyerTaps, AMessageUnderTheKeyedToneIsMixedIn) {
    ToneMixer m(600, 0.6);
    m.keyer_configure(true, KeyerMode::IambicB, DIT);
    m.play_samples(Block(3 * FRAMES, std::int16_t{1000}));
    const Block out = run(m, 4 * FRAMES, [&](std::int64_t s) {
        if (s == FRAMES) m.keyer_paddle(Paddle::Dit, true);
    });
    for (std::size_t i = 0; i < FRAMES; ++i) ASSERT_EQ(out[i], 1000) << i;  // key still up
    const Block ref = ideal({FRAMES}, 4 * FRAMES);
    for (std::size_t i = FRAMES; i < 3 * FRAMES; ++i) ASSERT_EQ(out[i], ref[i] + 1000) << i;
    EXPECT_TRUE(m.msg_done());
}

}  // namespace
}  // namespace velkor
