// The decoder with the learnt gap on reads elements by ratio: the split between dits and dahs,
// its bounds, the letter without an entry read again, and keyed text from senders with uniform
// and normal noise, steady and drifting, with usual and long gaps, within the error rates the
// benchmark reaches.
#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "keyed_text.h"
#include "morse/cw_decoder.h"

namespace velkor {
namespace {

using keyed::decode;
using keyed::edit_distance;
using keyed::key_text;
using keyed::Keying;
using keyed::Noise;

constexpr Decoder::Tuning kAuto{.letter_factor = 2.5, .word_factor = 6.0, .auto_gap = true};

TEST(RatioSplit, StartsAtTheHarmonicMeanAndReportsIt) {
    Decoder d(15.0, 2.5, 6.0);
    EXPECT_DOUBLE_EQ(d.threshold(), 0.16);  // midway while the option is off
    d.configure(kAuto);
    EXPECT_NEAR(d.threshold(), 2 * 0.08 * 0.24 / 0.32, 1e-12);  // 120 ms
    std::vector<double> used;
    d.on_element = [&used](const std::string&, double, double thr_ms) { used.push_back(thr_ms); };
    const double before = d.threshold();
    d.key_down(1.0);
    d.key_up(1.13);
    ASSERT_EQ(used.size(), 1u);
    EXPECT_NEAR(used[0], before * 1000, 1e-9);
    EXPECT_EQ(d.elems(), "-");
}

struct PressCase {
    const char* name;
    double seconds;   // one press at 15 WPM (dit 80 ms, dah 240 ms)
    const char* off;  // its element with the option off (split at 160 ms)
    const char* on;   // and on (split at 120 ms)
};

void PrintTo(const PressCase& c, std::ostream* os) {
    *os << c.name;
}

class RatioSplitPress : public ::testing::TestWithParam<PressCase> {};

TEST_P(RatioSplitPress, ElementOnEachSide) {
    const auto& c = GetParam();
    Decoder off(15.0, 2.5, 6.0), on(15.0, 2.5, 6.0);
    on.configure(kAuto);
    for (Decoder* d : {&off, &on}) {
        d->key_down(1.0);
        d->key_up(1.0 + c.seconds);
    }
    EXPECT_EQ(off.elems(), c.off);
    EXPECT_EQ(on.elems(), c.on);
}

const PressCase kPresses[] = {
    {"LongDit", 0.104, ".", "."},          // 30 % over the dit
    {"ShortDah", 0.130, ".", "-"},         // 46 % under the dah: the midpoint misreads it
    {"JustUnderSplit", 0.1199, ".", "."},  // the harmonic mean itself
    {"AtSplit", 0.120, ".", "-"},          // a press of exactly the threshold is a dah
    {"OverMidway", 0.170, "-", "-"},      {"LongDah", 0.312, "-", "-"},
};

INSTANTIATE_TEST_SUITE_P(Presses, RatioSplitPress, ::testing::ValuesIn(kPresses),
                         [](const auto& info) { return std::string(info.param.name); });

// However the key is pressed, the split stays between the bounds of the averages: 1.29 dits (the
// dah average at its floor of 1.8 dits, no spread) to 1.89 (at its ceiling of 6, the spread at
// its bound).
TEST(RatioSplit, StaysBounded) {
    const std::vector<std::vector<double>> runs = {
        {0.02, 0.5, 0.02, 0.5},  // wild spread
        {0.2},                   // every press alike
        {0.06, 0.4},             // dahs far too long
        {0.06, 0.11},            // dahs barely over the dit
        {0.013, 0.013, 1.0},     // near-bounces and a long hold
    };
    for (std::size_t r = 0; r < runs.size(); ++r) {
        Decoder d(20.0, 2.5, 6.0);
        d.configure(kAuto);
        double t = 1.0;
        for (int i = 0; i < 300; ++i) {
            const double len = runs[r][static_cast<std::size_t>(i) % runs[r].size()];
            d.key_down(t);
            d.key_up(t + len);
            t += len + 0.05;
            const double in_dits = d.threshold() / d.dit();
            ASSERT_GE(in_dits, 2 * 1.8 / 2.8 - 1e-9) << "run " << r << " press " << i;
            ASSERT_LE(in_dits, 1.89) << "run " << r << " press " << i;
            ASSERT_GT(d.threshold(), d.dit()) << "run " << r;
            ASSERT_LT(d.threshold(), d.dah()) << "run " << r;
        }
    }
}

// Keys one letter's elements (seconds down, seconds up after each) at 20 WPM and lets it end.
std::vector<std::string> key_letter(Decoder& d, const std::vector<std::pair<double, double>>& elements) {
    std::vector<std::string> out;
    d.on_text = [&out](const std::string& t) { out.push_back(t); };
    double t = 1.0;
    for (const auto& [down, up] : elements) {
        d.key_down(t);
        d.key_up(t + down);
        t += down + up;
    }
    d.tick(t + 1.0);
    return out;
}

struct ReadAgainCase {
    const char* name;
    std::vector<std::pair<double, double>> elements;
    std::vector<std::string> off;
    std::vector<std::string> on;
};

void PrintTo(const ReadAgainCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadAgain : public ::testing::TestWithParam<ReadAgainCase> {};

TEST_P(ReadAgain, LetterWithoutAnEntry) {
    const auto& c = GetParam();
    Decoder off(20.0, 2.5, 6.0), on(20.0, 2.5, 6.0);
    on.configure(kAuto);
    EXPECT_EQ(key_letter(off, c.elements), c.off);
    EXPECT_EQ(key_letter(on, c.elements), c.on);
}

// At 20 WPM: dit 60 ms, dah 180 ms, elements split at 90 ms (on) or 120 ms (off), letters end after
// 104 ms (on) or 150 ms (off).
const ReadAgainCase kReadAgain[] = {
    // F with its last dit held long: "..--" has no entry; the last element is the nearest call.
    {"LongDitInF", {{0.06, 0.06}, {0.06, 0.06}, {0.18, 0.06}, {0.125, 0.06}}, {"[..--]", " "}, {"F", " "}},
    // A and B with too short a gap between them: ".--..." has no entry; the gap is the nearest.
    {"AAndBRunTogether",
     {{0.06, 0.06}, {0.18, 0.1}, {0.18, 0.06}, {0.06, 0.06}, {0.06, 0.06}, {0.06, 0.06}},
     {"[.--...]", " "},
     {"A", "B", " "}},
    // Six dits, one of them near the split: still the error signal, never read again.
    {"SixDitsStayTheErrorSignal",
     {{0.06, 0.06}, {0.06, 0.06}, {0.085, 0.06}, {0.06, 0.06}, {0.06, 0.06}, {0.06, 0.06}},
     {},
     {}},
};

INSTANTIATE_TEST_SUITE_P(Letters, ReadAgain, ::testing::ValuesIn(kReadAgain),
                         [](const auto& info) { return std::string(info.param.name); });

const std::string kNet =
    "QST QST DE W2XYZ NET CHECK IN PSE QRZ? K1ABC GE OM UR RST 579 579 QTH BOSTON NAME BOB HW? "
    "BK R R TNX BOB FB RIG HR 100W ANT YAGI WX RAIN TEMP 12C DL1AB QRS PSE AID STATION 4 RUNNER 414 "
    "PASSED AT 10:47 CPY? JA1XX QSL VIA BURO 73 ES GUD DX VE3QRP N0CALL SK";

// The net text keyed twelve times over, about 3,600 characters: enough for a rate of errors that
// come one in a hundred to be measured within a few tenths of a per cent.
std::string long_text() {
    std::string s;
    for (int i = 0; i < 12; ++i) s += (i ? " " : "") + kNet;
    return s;
}

// A prosign or a bracketed pattern as one (wrong) character, as the benchmark counts them.
std::string one_per_letter(const std::string& decoded) {
    std::string out;
    char closing = 0;
    for (char ch : decoded) {
        if (closing) {
            if (ch == closing) closing = 0;
        } else if (ch == '<' || ch == '[') {
            closing = ch == '<' ? '>' : ']';
            out += '~';
        } else {
            out += ch;
        }
    }
    return out;
}

struct SenderCase {
    std::string name;
    Keying keying;
    double max_cer;
};

void PrintTo(const SenderCase& c, std::ostream* os) {
    *os << c.name;
}

// The character error rates the benchmark reaches with the option on, at each jitter level, for
// every model (bench/morse): none at 10 %, at most 0.11 % at 20 %, 0.45 % at 25 % and 1.61 % at
// 30 %, rounded up for a text a tenth as long.
double max_cer(int jitter_pct) {
    switch (jitter_pct) {
        case 10:
            return 0.001;
        case 20:
            return 0.003;
        case 25:
            return 0.008;
        default:
            return 0.02;
    }
}

std::vector<SenderCase> senders() {
    struct Model {
        const char* name;
        Noise noise;
        double letter_gap, word_gap;
    };
    const Model models[] = {{"Uniform", Noise::Uniform, 3, 7},
                            {"Normal", Noise::Normal, 3, 7},
                            {"UniformLongGaps", Noise::Uniform, 3.5, 8},
                            {"NormalLongGaps", Noise::Normal, 3.5, 8}};
    std::vector<SenderCase> out;
    std::uint64_t seed = 100;
    for (const auto& m : models) {
        for (int j : {10, 20, 25, 30}) {
            for (bool drifting : {false, true}) {
                Keying k{.wpm_from = 20,
                         .wpm_to = drifting ? 28.0 : 20.0,
                         .jitter = j / 100.0,
                         .seed = ++seed,
                         .noise = m.noise,
                         .letter_gap = m.letter_gap,
                         .word_gap = m.word_gap};
                out.push_back({std::string(m.name) + (drifting ? "Drifting" : "Steady") + std::to_string(j),
                               k, max_cer(j)});
            }
        }
    }
    return out;
}

class RatioSenders : public ::testing::TestWithParam<SenderCase> {};

TEST_P(RatioSenders, DecodesWithinTheBenchmarksErrorRate) {
    const auto& c = GetParam();
    const std::string text = long_text();
    Decoder d(20.0, 2.5, 6.0);
    d.configure(kAuto);
    const std::string out = one_per_letter(decode(d, key_text(text, c.keying)));
    const double cer = static_cast<double>(edit_distance(text, out)) / static_cast<double>(text.size());
    EXPECT_LE(cer, c.max_cer) << out;
}

INSTANTIATE_TEST_SUITE_P(Senders, RatioSenders, ::testing::ValuesIn(senders()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velkor
