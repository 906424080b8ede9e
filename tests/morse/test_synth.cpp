/*
 * Checks the synthesiser from single pieces up to whole messages: silence and tone first, then
 * build_samples, which joins them into lead-in, elements, gaps and tail. Lengths are compared to
 * the exact sample, because each duration is cut down to whole samples and a change in rounding
 * would shift what follows. The expected counts rest on a dit of 1.2 / WPM seconds, a dah of three
 * dits, and gaps of one, three and seven dits.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "morse/synth.h"

namespace velkor {
namespace {

// Takes a range, so that a gap inside a longer buffer can be checked too. An empty range passes,
// so callers check the length separately.
bool all_zero(Samples::const_iterator first, Samples::const_iterator last) {
    return std::all_of(first, last, [](std::int16_t s) { return s == 0; });
}

TEST(Silence, Lengths) {
    struct Case {
        double seconds;
        int rate;
        std::size_t n;
    };
    // Fractions of a sample are dropped, and zero or negative durations give no samples at all.
    const Case cases[] = {
        {0.05, 22050, 1102},  // 1102.5 truncated
        {0.2, 22050, 4410},  {0.05, 44100, 2205}, {0.2, 44100, 8820},
        {0.0, 22050, 0},     {-1.0, 22050, 0},    {1e-6, 22050, 0},
    };
    for (const auto& c : cases) {
        const Samples s = silence(c.seconds, c.rate);
        EXPECT_EQ(s.size(), c.n) << c.seconds << " s at " << c.rate;
        EXPECT_TRUE(all_zero(s.begin(), s.end()));
    }
    EXPECT_EQ(silence(0.1).size(), 2205u);  // default rate 22,050
}

TEST(Tone, Lengths) {
    struct Case {
        double seconds;
        int rate;
        std::size_t n;
    };
    // Lengths truncate here as well: a dit at 40 WPM is 0.03 s, 661.5 samples, so 661. Unlike
    // silence, a tone has at least one sample, even for a zero or negative duration.
    const Case cases[] = {
        {0.08, 22050, 1764},           {0.24, 22050, 5292},    {1.2 / 20, 22050, 1323},
        {3 * (1.2 / 20), 22050, 3969}, {1.2 / 40, 22050, 661}, {3 * (1.2 / 40), 22050, 1984},
        {0.08, 44100, 3528},           {0.0, 22050, 1},        {-3.0, 22050, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tone(c.seconds, 600, 0.6, c.rate).size(), c.n) << c.seconds << " s at " << c.rate;
    }
}

// Reference values of the shaped sine, worked out independently of this code.
TEST(Tone, SampleValuesOfA15WpmDit) {
    const Samples t = tone(0.08, 600, 0.6);
    ASSERT_EQ(t.size(), 1764u);
    struct Case {
        std::size_t i;
        int v;
    };
    // The ramps are 110 samples long. At 55 the envelope is one half, so a sine value of about 420
    // becomes 210; from 110 on the amplitude is full. The tone holds exactly 48 cycles, so samples
    // i and 1764 - i are opposite: 840 at 1654 answers -840 at 110.
    const Case cases[] = {
        {0, 0},        {1, 0},        {2, 5},        {55, 210},   {109, -4168},  {110, -840}, {111, 2514},
        {500, -12092}, {1000, 19069}, {1653, -2514}, {1654, 840}, {1700, 12311}, {1762, -5},  {1763, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(t[c.i], c.v) << "sample " << c.i;
}

TEST(Tone, EdgesAreRaisedCosines) {
    // 0.1 s at 22,050 Hz: 2205 samples, ramps of 110.
    const Samples t = tone(0.1, 1000, 1.0);
    ASSERT_EQ(t.size(), 2205u);
    EXPECT_EQ(t[0], 0);
    int inner_peak = 0, edge_peak = 0, fall_peak = 0;
    for (std::size_t i = 0; i < 22; ++i) edge_peak = std::max(edge_peak, std::abs(int(t[i])));
    // 200 to 2000 keeps clear of both ramps, which cover the first and last 110 samples.
    for (std::size_t i = 200; i < 2000; ++i) inner_peak = std::max(inner_peak, std::abs(int(t[i])));
    for (std::size_t i = 2205 - 22; i < 2205; ++i) fall_peak = std::max(fall_peak, std::abs(int(t[i])));
    EXPECT_GT(inner_peak, 32000);
    EXPECT_LT(edge_peak, 3500);  // envelope below 0.1 in the first fifth of the ramp
    EXPECT_LT(fall_peak, 3500);
}

TEST(Tone, VolumeIsClamped) {
    const Samples full = tone(0.1, 700, 1.0);
    EXPECT_EQ(tone(0.1, 700, 4.0), full);
    int peak = 0, lowest = 0;
    for (auto s : full) {
        peak = std::max(peak, int(s));
        lowest = std::min(lowest, int(s));
    }
    EXPECT_LE(peak, 32767);
    // The scale is 32767 on both sides, so the lowest 16-bit value, -32768, is not used.
    EXPECT_GE(lowest, -32767);
    EXPECT_GT(peak, 32700);

    // Volumes of zero and below are silent but keep their length, so the timing of a message does
    // not depend on the volume.
    for (double v : {0.0, -0.5}) {
        const Samples silent = tone(0.1, 700, v);
        EXPECT_EQ(silent.size(), full.size());
        EXPECT_TRUE(all_zero(silent.begin(), silent.end())) << v;
    }
}

TEST(Tone, NonsenseParametersGiveSilenceOfTheRightLength) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const Samples& t : {tone(0.08, nan, 0.6), tone(0.08, inf, 0.6), tone(0.08, 600, nan)}) {
        EXPECT_EQ(t.size(), 1764u);
        EXPECT_TRUE(all_zero(t.begin(), t.end()));
    }
    // Samples{0} is one sample of value zero, not an empty buffer: a tone keeps its one-sample
    // minimum even at rate 0, while silence comes back empty.
    EXPECT_EQ(tone(0.08, 600, 0.6, 0), Samples{0});
    EXPECT_TRUE(silence(0.1, -22050).empty());
    EXPECT_TRUE(silence(nan).empty());
}

TEST(Tone, OneAndTwoSampleTones) {
    EXPECT_EQ(tone(1.0 / 22050, 600, 1.0), Samples{0});
    // Two samples: a one-sample rising edge (silent), then full amplitude, no falling edge.
    const Samples two = tone(2.0 / 22050, 600, 0.6);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0], 0);
    // 0.6 * 32767 * sin(2 * pi * 600 / 22050) is about 3344.98; the fraction is cut off, not
    // rounded.
    EXPECT_EQ(two[1], 3344);
}

TEST(Tone, PitchFromZeroCrossings) {
    // One second of 600 Hz: 1200 sign changes, give or take the edges.
    const Samples t = tone(1.0, 600, 1.0);
    int crossings = 0;
    for (std::size_t i = 1; i < t.size(); ++i) {
        // Zero counts as positive, so a sample of exactly zero between two half-waves does not add
        // a second crossing.
        if ((t[i - 1] < 0) != (t[i] < 0)) ++crossings;
    }
    EXPECT_NEAR(crossings, 1200, 4);
}

struct CountCase {
    const char* name;
    std::string text;
    double wpm;
    // Overall speed for Farnsworth spacing; without a value the gaps follow wpm.
    std::optional<double> fwpm;
    int rate;
    std::size_t n;
};

// Found by GoogleTest through the namespace of CountCase; prints the name in place of the raw
// fields.
void PrintTo(const CountCase& c, std::ostream* os) {
    *os << c.name;
}

class BuildSamplesCount : public ::testing::TestWithParam<CountCase> {};

// At 20 WPM a dit or element gap is 1323 samples, a letter gap or dah 3969 and a word gap 9261.
// For Farnsworth 20/10 the elements stay at 20 WPM and only the gaps stretch: PARIS at 10 WPM
// lasts 6 s, its 31 dits of characters take 1.86 s, and the other 4.14 s is shared over 19 gap
// units. A word gap is seven of those, 1.525 s or 33632 samples.
TEST_P(BuildSamplesCount, Exact) {
    const auto& c = GetParam();
    EXPECT_EQ(build_samples(c.text, c.wpm, c.fwpm, 600, 0.6, c.rate).size(), c.n) << c.name;
}

// lead-in 1102 and tail 4410 at 22,050 Hz; 2205 and 8820 at 44,100 Hz.
const CountCase kCounts[] = {
    {"E at 15", "E", 15, std::nullopt, 22050, 1102 + 1764 + 4410},
    {"EEE at 20", "EEE", 20, std::nullopt, 22050, 1102 + 3 * 1323 + 2 * 3969 + 4410},
    {"empty", "", 15, std::nullopt, 22050, 5512},
    {"nothing playable", "#~ \xc3\xa9", 15, std::nullopt, 22050, 5512},
    {"T at 40", "T", 40, std::nullopt, 22050, 1102 + 1984 + 4410},
    {"A at 20: dit, gap, dah", "A", 20, std::nullopt, 22050, 1102 + 1323 + 1323 + 3969 + 4410},
    {"E E at 20: one word gap", "E E", 20, std::nullopt, 22050, 1102 + 1323 + 9261 + 1323 + 4410},
    {"gaps never add up", "E  \t E", 20, std::nullopt, 22050, 1102 + 1323 + 9261 + 1323 + 4410},
    {"skipped character adds no gap", "E#E", 20, std::nullopt, 22050, 1102 + 1323 + 3969 + 1323 + 4410},
    {"Farnsworth 20/10", "E E", 20, 10.0, 22050, 1102 + 1323 + 33632 + 1323 + 4410},
    {"E at 15, 44.1 kHz", "E", 15, std::nullopt, 44100, 2205 + 3528 + 8820},
    {"empty, 44.1 kHz", "", 15, std::nullopt, 44100, 2205 + 8820},
};

// No name generator is given: the case names hold spaces and punctuation that test names do not
// allow, so the cases are numbered and the failure message carries the name.
INSTANTIATE_TEST_SUITE_P(Cases, BuildSamplesCount, ::testing::ValuesIn(kCounts));

TEST(BuildSamples, DefaultsAreFifteenWpm600HzVolumePoint6) {
    EXPECT_EQ(build_samples("E"), build_samples("E", 15, std::nullopt, 600, 0.6, 22050));
}

TEST(BuildSamples, EmptyTextIsSilence) {
    const Samples s = build_samples("");
    EXPECT_EQ(s.size(), 5512u);
    EXPECT_TRUE(all_zero(s.begin(), s.end()));
}

TEST(BuildSamples, LayoutOfA) {
    // "A" at 20 WPM: lead-in, dit, element gap, dah, tail; every element a copy of the one tone.
    const Samples s = build_samples("A", 20, std::nullopt, 700, 0.8);
    const Samples dit = tone(0.06, 700, 0.8);
    const Samples dah = tone(3 * 0.06, 700, 0.8);
    // The length must hold before the iterator below steps through the parts.
    ASSERT_EQ(s.size(), 1102 + 1323 + 1323 + 3969 + 4410u);
    auto it = s.begin();
    EXPECT_TRUE(all_zero(it, it + 1102));
    it += 1102;
    EXPECT_TRUE(std::equal(dit.begin(), dit.end(), it));
    it += 1323;
    EXPECT_TRUE(all_zero(it, it + 1323));
    it += 1323;
    EXPECT_TRUE(std::equal(dah.begin(), dah.end(), it));
    it += 3969;
    EXPECT_TRUE(all_zero(it, s.end()));
}

TEST(BuildSamples, AllDitsIdentical) {
    const Samples s = build_samples("EE", 20);
    // The second dit starts after the lead-in, the first dit and one letter gap of 3969 samples.
    const std::size_t first = 1102, second = 1102 + 1323 + 3969;
    EXPECT_TRUE(std::equal(s.begin() + first, s.begin() + first + 1323, s.begin() + second));
    EXPECT_TRUE(all_zero(s.begin() + first + 1323, s.begin() + second));
}

TEST(BuildSamples, ProsignIsOneCharacter) {
    // <AR> is sent as one character: element gaps only, no character gaps inside it.
    EXPECT_EQ(build_samples("<AR>", 20).size(), build_samples("+", 20).size());
    // The two letters have a letter gap where the prosign has an element gap, which makes them
    // longer by two dits, 2646 samples.
    EXPECT_LT(build_samples("<AR>", 20).size(), build_samples("AR", 20).size());
}

}  // namespace
}  // namespace velkor
