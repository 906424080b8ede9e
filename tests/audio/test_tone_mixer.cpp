// The stream's block computation, driven block by block without a device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "audio/tone_mixer.h"

namespace velkor {
namespace {

using Block = std::vector<std::int16_t>;
constexpr std::size_t MIX_FRAMES = 256;

Block fill(ToneMixer& m, std::size_t frames = MIX_FRAMES) {
    Block b(frames, std::int16_t{12345});  // garbage that every path must overwrite
    m.fill(b.data(), frames);
    return b;
}

double table_value(int freq, std::size_t i) {
    return std::sin(2.0 * std::numbers::pi * freq * double(i % ToneMixer::TABLE_LEN) / 44100.0);
}

Block ramp_message(std::size_t n) {
    Block b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::int16_t>(int(i % 2000) - 1000);
    return b;
}

bool all_zero(const Block& b) {
    return std::all_of(b.begin(), b.end(), [](std::int16_t s) { return s == 0; });
}

TEST(ToneMixer, StartsIdleWithMessageDoneAndSilence) {
    ToneMixer m;
    EXPECT_TRUE(m.msg_done());
    EXPECT_EQ(m.freq(), 600);
    EXPECT_DOUBLE_EQ(m.vol(), 0.6);
    EXPECT_EQ(m.gain(), 0.0);
    EXPECT_TRUE(all_zero(fill(m)));
    EXPECT_EQ(m.idx(), 0u);  // the idle path does not move the phase
}

TEST(ToneMixer, GainRampsUpOneStepPerSampleAndBackToExactlyZero) {
    ToneMixer m(600, 1.0);
    m.on();
    Block up = fill(m);
    // Gain is moved before each sample: sample k has gain min(1, (k + 1) / 176.4).
    for (std::size_t k = 0; k < MIX_FRAMES; ++k) {
        double g = std::min(1.0, double(k + 1) / 176.4);
        double expected = 32767.0 * g * table_value(600, k);
        EXPECT_NEAR(up[k], expected, 1.0) << "sample " << k;
    }
    EXPECT_EQ(m.gain(), 1.0);
    EXPECT_EQ(m.idx(), MIX_FRAMES);

    m.off();
    Block down = fill(m);
    for (std::size_t k = 0; k < MIX_FRAMES; ++k) {
        double g = std::max(0.0, 1.0 - double(k + 1) / 176.4);
        double expected = 32767.0 * g * table_value(600, MIX_FRAMES + k);
        EXPECT_NEAR(down[k], expected, 1.0) << "sample " << k;
    }
    // 177 steps down: exactly zero, not a tiny residue, so the next block is the idle path.
    EXPECT_EQ(m.gain(), 0.0);
    EXPECT_TRUE(std::all_of(down.begin() + 177, down.end(), [](std::int16_t s) { return s == 0; }));
    EXPECT_EQ(m.idx(), 2 * MIX_FRAMES);

    // Idle path: a message now plays untouched and the phase stays where it was.
    Block msg = ramp_message(MIX_FRAMES);
    m.play_samples(msg);
    EXPECT_EQ(fill(m), msg);
    EXPECT_EQ(m.idx(), 2 * MIX_FRAMES);
}

TEST(ToneMixer, FirstSampleAfterOnAlreadyHasOneStepOfGain) {
    ToneMixer m(600, 1.0);
    m.on();
    Block b = fill(m, 2);
    // table[0] is 0; table[1] at gain 2 steps.
    EXPECT_EQ(b[0], 0);
    EXPECT_NEAR(b[1], (32767.0 * (2.0 / 176.4)) * table_value(600, 1), 1.0);
    EXPECT_NE(b[1], 0);
    EXPECT_NEAR(m.gain(), 2.0 / 176.4, 1e-12);
}

TEST(ToneMixer, PhaseCarriesAcrossBlocksAndWrapsAtTheTableEnd) {
    ToneMixer a(600, 0.5), b(600, 0.5);
    a.on();
    b.on();
    // 8,820 samples in odd-sized blocks against one block per 100: same samples either way.
    Block joined, whole;
    for (std::size_t n : {100u, 333u, 1u, 8000u, 386u, 500u}) {
        Block x = fill(a, n);
        joined.insert(joined.end(), x.begin(), x.end());
    }
    while (whole.size() < joined.size()) {
        Block x = fill(b, std::min<std::size_t>(100, joined.size() - whole.size()));
        whole.insert(whole.end(), x.begin(), x.end());
    }
    EXPECT_EQ(joined, whole);
    EXPECT_EQ(a.idx(), joined.size() % ToneMixer::TABLE_LEN);
    // Past the wrap the tone continues the same sine.
    EXPECT_NEAR(joined[ToneMixer::TABLE_LEN + 5], 32767.0 * 0.5 * table_value(600, 5), 1.0);
}

TEST(ToneMixer, SumIsClippedNeverWrapped) {
    for (std::int16_t level : {std::int16_t{32767}, std::int16_t{-32768}}) {
        ToneMixer m(600, 1.0), reference(600, 1.0);
        m.on();
        reference.on();
        fill(m);
        fill(reference);  // both at full gain now
        m.play_samples(Block(2 * MIX_FRAMES, level));
        Block tone = fill(reference, 2 * MIX_FRAMES);
        Block mixed = fill(m, 2 * MIX_FRAMES);
        int clipped = 0;
        for (std::size_t k = 0; k < mixed.size(); ++k) {
            int sum = int(tone[k]) + int(level);
            EXPECT_EQ(mixed[k], std::clamp(sum, -32768, 32767)) << "sample " << k;
            if (sum != std::clamp(sum, -32768, 32767)) ++clipped;
        }
        EXPECT_GT(clipped, 100) << "level " << level;
        EXPECT_TRUE(m.msg_done());  // used up within the block: signalled at once
    }
}

TEST(ToneMixer, HaltMidMessageSilencesItAndKeepsTheSidetone) {
    ToneMixer m(700, 0.8), reference(700, 0.8);
    m.on();
    reference.on();
    m.play_samples(Block(10 * MIX_FRAMES, 5000));
    EXPECT_FALSE(m.msg_done());
    Block first = fill(m);
    Block tone = fill(reference);
    EXPECT_NE(first, tone);  // the message is in it
    m.halt();
    EXPECT_TRUE(m.msg_done());            // the waiting worker may go on at once
    EXPECT_EQ(fill(m), fill(reference));  // sidetone only from the next block
    EXPECT_EQ(m.gain(), 1.0);
}

TEST(ToneMixer, HaltWhileToneIdleGivesSilenceFromTheNextBlock) {
    ToneMixer m;
    Block msg = ramp_message(4 * MIX_FRAMES);
    m.play_samples(msg);
    EXPECT_EQ(fill(m), Block(msg.begin(), msg.begin() + MIX_FRAMES));
    m.halt();
    EXPECT_TRUE(m.msg_done());
    EXPECT_TRUE(all_zero(fill(m)));
    // Halting with nothing playing changes nothing.
    m.halt();
    EXPECT_TRUE(m.msg_done());
    EXPECT_TRUE(all_zero(fill(m)));
}

TEST(ToneMixer, MessageWhileIdleIsCopiedUntouchedAndEndsAsTheCopyPathSays) {
    struct Case {
        std::size_t length;
        std::size_t blocks_until_done;  // callbacks after which message done is set
    };
    // An exact multiple of the block ends in the callback after its last sample.
    for (Case c : {Case{300, 2}, Case{512, 3}, Case{1, 1}, Case{256, 2}}) {
        ToneMixer m;
        Block msg = ramp_message(c.length);
        m.play_samples(msg);
        Block out;
        std::size_t blocks = 0;
        while (!m.msg_done()) {
            ASSERT_LT(blocks, 10u);
            Block b = fill(m);
            out.insert(out.end(), b.begin(), b.end());
            ++blocks;
        }
        EXPECT_EQ(blocks, c.blocks_until_done) << "length " << c.length;
        ASSERT_GE(out.size(), msg.size());
        EXPECT_TRUE(std::equal(msg.begin(), msg.end(), out.begin())) << "length " << c.length;
        EXPECT_TRUE(std::all_of(out.begin() + c.length, out.end(), [](auto s) { return s == 0; }));
    }
}

TEST(ToneMixer, EmptyMessageEndsInTheFirstCallback) {
    for (bool tone : {false, true}) {
        ToneMixer m;
        if (tone) m.on();
        m.play_samples({});
        EXPECT_FALSE(m.msg_done());
        fill(m);
        EXPECT_TRUE(m.msg_done()) << "tone " << tone;
    }
}

TEST(ToneMixer, MessageUnderSidetoneEndsAsSoonAsItIsUsedUp) {
    ToneMixer m;
    m.on();
    m.play_samples(Block(MIX_FRAMES, 100));  // exactly one block
    fill(m);
    EXPECT_TRUE(m.msg_done());
}

TEST(ToneMixer, NewMessageReplacesTheOneInProgressFromItsStart) {
    ToneMixer m;
    Block a(3 * MIX_FRAMES, 7), b = ramp_message(MIX_FRAMES + 10);
    m.play_samples(a);
    fill(m);
    m.play_samples(b);
    EXPECT_FALSE(m.msg_done());
    EXPECT_EQ(fill(m), Block(b.begin(), b.begin() + MIX_FRAMES));
    EXPECT_FALSE(m.msg_done());
    Block tail = fill(m);
    EXPECT_EQ(Block(tail.begin(), tail.begin() + 10), Block(b.begin() + MIX_FRAMES, b.end()));
    EXPECT_TRUE(m.msg_done());
}

TEST(ToneMixer, SetToneRoundsPitchToFiveHertzWithAFloorOf100) {
    struct Case {
        double asked;
        int pitch;
    };
    for (Case c : {Case{602, 600}, Case{603, 605}, Case{40, 100}, Case{602.5, 600}, Case{607.5, 610},
                   Case{97.5, 100}, Case{1200, 1200}, Case{-50, 100}}) {
        ToneMixer m(c.asked, 0.6);
        EXPECT_EQ(m.freq(), c.pitch) << "asked " << c.asked;
        EXPECT_EQ(ToneMixer::round_pitch(c.asked), c.pitch) << "asked " << c.asked;
    }
}

TEST(ToneMixer, SetToneRebuildsTheTableOnlyForANewPitch) {
    ToneMixer m(600, 0.6);
    EXPECT_EQ(m.tables_built(), 1u);
    m.set_tone(601, 0.3);  // rounds to the same pitch: volume only
    EXPECT_EQ(m.tables_built(), 1u);
    EXPECT_DOUBLE_EQ(m.vol(), 0.3);
    m.set_tone(900, 2.0);
    EXPECT_EQ(m.tables_built(), 2u);
    EXPECT_EQ(m.freq(), 900);
    EXPECT_DOUBLE_EQ(m.vol(), 1.0);
    m.set_tone(900, -1.0);
    EXPECT_DOUBLE_EQ(m.vol(), 0.0);
    EXPECT_THROW(m.set_tone(NAN, 0.5), std::invalid_argument);
    EXPECT_THROW(m.set_tone(600, INFINITY), std::invalid_argument);
    EXPECT_EQ(m.freq(), 900);
}

TEST(ToneMixer, NewPitchAndVolumeTakeEffectAtTheNextBlockWithTheSamePhase) {
    ToneMixer m(600, 1.0);
    m.on();
    fill(m);
    fill(m);
    std::size_t idx = m.idx();
    m.set_tone(800, 0.5);
    Block b = fill(m);
    for (std::size_t k = 0; k < MIX_FRAMES; ++k)
        EXPECT_NEAR(b[k], 32767.0 * 0.5 * table_value(800, idx + k), 1.0) << "sample " << k;
}

// Which blocks are meant to sound, and that none of them comes out silent, for hand-overs and
// halts at different blocks, with and without the sidetone.
TEST(ToneMixerCounters, SoundingBlocksAreCountedAndNoneIsLeftSilent) {
    struct Case {
        const char* name;
        std::size_t length;  // message samples (all 1000), 0 for none
        int hand_at;         // before this block; -1: no message
        int halt_at;         // before this block; -1: no halt
        int tone_on, tone_off;
        std::uint64_t sounding;
    };
    const Case cases[] = {
        {"message alone", 1000, 0, -1, -1, -1, 4},
        {"message handed over later", 512, 2, -1, -1, -1, 2},
        {"exact multiple: the closing block is silence", 512, 0, -1, -1, -1, 2},
        {"halted in its third block", 5000, 0, 2, -1, -1, 2},
        {"halted before its first block", 5000, 1, 1, -1, -1, 0},
        {"empty message", 0, 0, -1, -1, -1, 0},
        {"sidetone up, held, and down (the fall is not counted)", 0, -1, -1, 1, 3, 2},
        {"message under the sidetone", 1000, 2, -1, 0, 3, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToneMixer m(600, 0.6);
        const int blocks = 8;
        for (int b = 0; b < blocks; ++b) {
            if (b == c.hand_at) m.play_samples(Block(c.length, 1000));
            if (b == c.halt_at) m.halt();
            if (b == c.tone_on) m.on();
            if (b == c.tone_off) m.off();
            fill(m);
        }
        const ToneMixer::Stats st = m.stats();
        EXPECT_EQ(st.blocks, std::uint64_t(blocks));
        EXPECT_EQ(st.sounding_blocks, c.sounding);
        EXPECT_EQ(st.silent_blocks, 0u);
        EXPECT_EQ(st.underflows, 0u);
    }
}

TEST(ToneMixerCounters, UnderflowsReportedByTheDeviceAreCounted) {
    ToneMixer m;
    for (int i = 0; i < 3; ++i) m.count_underflow();
    fill(m);
    EXPECT_EQ(m.stats().underflows, 3u);
    EXPECT_EQ(m.stats().blocks, 1u);
}

TEST(ToneMixerCounters, LowestQueueIsHandedOutOnceAndThenStartsAfresh) {
    ToneMixer m;
    EXPECT_LT(m.take_lowest_queue(), 0.0) << "nothing noted yet";
    for (const double q : {0.040, 0.012, 0.035}) m.note_queue(q);
    EXPECT_DOUBLE_EQ(m.take_lowest_queue(), 0.012);
    EXPECT_LT(m.take_lowest_queue(), 0.0) << "taken already";
    m.note_queue(0.044);
    m.note_queue(0.038);
    EXPECT_DOUBLE_EQ(m.take_lowest_queue(), 0.038) << "a figure taken earlier does not hold a later one down";
}

TEST(ToneMixer, WaitDoneForTimesOutWhileAMessageIsPending) {
    ToneMixer m;
    m.play_samples(Block(10, 1));
    EXPECT_FALSE(m.wait_done_for(std::chrono::milliseconds(5)));
    fill(m);
    EXPECT_TRUE(m.wait_done_for(std::chrono::milliseconds(5)));
    m.wait_done();  // returns at once
}

}  // namespace
}  // namespace velkor
