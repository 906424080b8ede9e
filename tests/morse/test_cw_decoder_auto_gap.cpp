// The decoder's learnt letter gap: keyed sequences with known timing decode to the sent text with
// the option on, give the fixed factor's output unchanged with it off, and the two gap averages
// stay apart and bounded whatever the key does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <random>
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
using keyed::kTick;

const std::string kText =
    "CQ CQ DE VE3QRP VE3QRP K GM OM TNX FER CALL UR RST 599 599 NAME IS JOHN QTH OTTAWA HW CPY BK "
    "R R FB JOHN RIG HR IS 5W ANT DIPOLE WX SUNNY TEMP 20C 73 ES GUD DX SK";

struct SequenceCase {
    const char* name;
    Keying keying;
    std::size_t max_errors_learnt;  // edit distance from the sent text allowed with the learnt gap
    const char* fixed_output;       // what the fixed factor (2.5, 6.0) decodes, token for token
};

void PrintTo(const SequenceCase& c, std::ostream* os) {
    *os << c.name;
}

const SequenceCase kSequences[] = {
    {"Steady20Wpm",
     {},
     0,
     "CQ CQ DE VE3QRP VE3QRP K GM OM TNX FER CALL UR RST 599 599 NAME IS JOHN QTH OTTAWA HW CPY BK R R FB "
     "JOHN RIG HR IS 5W ANT DIPOLE WX SUNNY TEMP 20C 73 ES GUD DX SK"},
    {"Drifting20To28Wpm",
     {.wpm_from = 20, .wpm_to = 28},
     0,
     "CQ CQ DE VE3QRP VE3QRP K GM OM TNX FER CALL UR RST 599 599 NAME IS JOHN QTH OTTAWA HW CPY BK R R FB "
     "JOHN RIG HR IS 5W ANT DIPOLE WX SUNNY TEMP 20C 73 ES GUD DX SK"},
    {"Jitter5",
     {.jitter = 0.05, .seed = 5},
     0,
     "CQ CQ DE VE3QRP VE3QRP K GM OM TNX FER CALL UR RST 599 599 NAME IS JOHN QTH OTTAWA HW CPY BK R R FB "
     "JOHN RIG HR IS 5W ANT DIPOLE WX SUNNY TEMP 20C 73 ES GUD DX SK"},
    {"Jitter10",
     {.jitter = 0.10, .seed = 10},
     0,
     "CQ CQ DE VE3QRP VE3QRP K GM OM TNX FER CALL UR RST 599 599 NAME IS JOHN QTH OTTAWA HW CPY BK R R FB "
     "JOHN RIG HR IS 5W ANT DIPOLE WX SUNNY TEMP 20C 73 ES GUD DX SK"},
    {"Jitter15",
     {.jitter = 0.15, .seed = 15},
     0,
     "CQ CQ DE VE3QRP VE3QRP K GMOM TNXFER CALL UR RST 599 599 NAME IS JOHN QTH OTTAWA HW CPY BK R R FB "
     "JOHNRIG HR IS 5W ANT DIPOLE WX SUNNY TEMP 20C 73 ES GUD DX SK"},
    {"Jitter20",
     {.jitter = 0.20, .seed = 20},
     0,
     "CQ CQ DE VE3QRPVE3QRP K GM OM TNX FER CALL UR RST 599 599 NAME ISJ[---....]N QTH OTTAWA [.....--] CPY "
     "BK RRFB [.------]HN RIG HR IS 5W ANT DIP[---.-..]E WX SUNNY NMP 20C 73 ESGUD DX <SK>"},
    // Its errors are dahs read as dits (B as H, J as ..--), which no letter gap can mend.
    {"Jitter30",
     {.jitter = 0.30, .seed = 30},
     8,
     "CQ CQ DE VE3QRP [...-....--][--.-.-.]P K GM OM TNX[..-..]R CA[.-...-..] [..-.-.] RST 599 599NAG IS "
     "J[---....-.] QTH OTTAWA HW CPY BKR R [..-.....] [..--.--....]N[.-...--.] HR IS [......--] ANT "
     "[-.....--.][---.-..]E WX SUN! TWP2[------.-.] 73H G? DXSK"},
    {"DriftingJitter20",
     {.wpm_from = 20, .wpm_to = 12, .jitter = 0.20, .seed = 7},
     0,
     "CQ CQDE VE3QRP VE3[--.-.-.]PK GM0 TNX FER CA[.-...-..] UR RST5[----.----.]599 NAME IS JOHNQTH OTTAWA "
     "HW CPY BK R R FB JOHN RIG HR IS 5W ANT DIPOLE WX SUNNY TEMP 20C73 ES GUD[-..-..-] SK"},
    // "C Q C Q": the wide spacing is learnt after three one-letter words in a row.
    {"FarnsworthSpacing",
     {.jitter = 0.10, .seed = 3, .spacing_scale = 2},
     2,
     "CQ CQ DE VE 3Q RP V E 3Q R P K GM OM TNX FE R CA LL UR RST 59 9 5 99 NAME I S J O H N Q T H O TT AW A "
     "H W C PY B K R R F B JOH N R I G H R IS 5 W ANT D IP O L E W X SUNN Y TEM P 20C 73 ES G U D DX SK"},
    // The first two words come out garbled (TETETTET NNMA) until four one-element letters in a
    // row show that the gaps inside letters are wider than the starting limit; then it is clean.
    {"StretchedInnerGaps",
     {.jitter = 0.10, .seed = 4, .inner_scale = 2},
     14,
     "CQ CQ DE VE3QRP VE3QRP K GM OM TNX FER CALL UR RST 599 599 NAME IS JOHN QTH OTTAWA HW CPY BK R R FB "
     "JOHN RIG HR IS 5W ANT DIPOLE WX SUNNY TEMP 20C 73 ES GUD DX SK"},
};

class AutoGapSequenceTest : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(AutoGapSequenceTest, LearntGapDecodesTheSentText) {
    const auto& c = GetParam();
    Decoder d(20.0, 2.5, 6.0);
    d.configure({.auto_gap = true});
    const std::string out = decode(d, key_text(kText, c.keying));
    EXPECT_LE(edit_distance(kText, out), c.max_errors_learnt) << out;
}

TEST_P(AutoGapSequenceTest, FixedFactorOutputIsUnchanged) {
    const auto& c = GetParam();
    Decoder d(20.0, 2.5, 6.0);
    EXPECT_EQ(decode(d, key_text(kText, c.keying)), c.fixed_output);
}

INSTANTIATE_TEST_SUITE_P(Sequences, AutoGapSequenceTest, ::testing::ValuesIn(kSequences),
                         [](const auto& info) { return std::string(info.param.name); });

// The learnt gaps start from the speed, like the dit and dah averages.
TEST(AutoGap, StartsFromTheSpeedSetting) {
    Decoder d(15.0, 2.5, 6.0);
    EXPECT_DOUBLE_EQ(d.inner_gap(), 0.08);
    EXPECT_DOUBLE_EQ(d.outer_gap(), 0.24);
    EXPECT_DOUBLE_EQ(d.letter_limit(), 2.5 * 0.08);  // the fixed factor while the option is off
    EXPECT_DOUBLE_EQ(d.word_limit(), 6.0 * 0.08);
    d.configure({.auto_gap = true});
    EXPECT_NEAR(d.letter_limit(), std::sqrt(0.08 * 0.24), 1e-12);
    EXPECT_NEAR(d.word_limit(), std::sqrt(2.4) * 0.24, 1e-12);  // by ratio beyond the letter gap
    d.set_wpm(20);
    EXPECT_DOUBLE_EQ(d.inner_gap(), 0.06);
    EXPECT_DOUBLE_EQ(d.outer_gap(), 0.18);
    // An unclamped stored setting of 0: the word gap still follows at 2.4.
    d.configure({.letter_factor = 0, .auto_gap = true});
    EXPECT_NEAR(d.word_limit(), std::sqrt(2.4) * 0.18, 1e-12);
}

// Gaps are learnt as they end, with the option off too, so that ticking it starts from the
// sender's own spacing; the option decides only which limit ends the letter.
TEST(AutoGap, LearnsEachGapAsItEnds) {
    Decoder d(20.0, 2.5, 6.0);
    std::vector<std::string> out;
    d.on_text = [&out](const std::string& t) { out.push_back(t); };
    // "I" with a gap of 0.09 s inside it, then "E" after a gap of 0.2 s.
    d.key_down(0.0);
    d.key_up(0.06);
    d.key_down(0.15);
    d.key_up(0.21);
    EXPECT_NEAR(d.inner_gap(), 0.06 + 0.3 * (0.09 - 0.06), 1e-12);
    EXPECT_DOUBLE_EQ(d.outer_gap(), 0.18);
    d.tick(0.37);  // 0.16 s: over the fixed 2.5 dits
    EXPECT_EQ(out, std::vector<std::string>{"I"});
    d.key_down(0.41);
    d.key_up(0.47);
    EXPECT_NEAR(d.outer_gap(), 0.18 + 0.3 * (0.2 - 0.18), 1e-12);
}

TEST(AutoGap, LetterEndsOnTheLearntLimit) {
    Decoder d(20.0, 2.5, 6.0);
    d.configure({.auto_gap = true});
    std::vector<std::string> out, lines;
    d.on_text = [&out](const std::string& t) { out.push_back(t); };
    d.on_debug = [&lines](const std::string& l) { lines.push_back(l); };
    d.key_down(0.0);
    d.key_up(0.06);  // E
    const double limit = d.letter_limit();
    EXPECT_LT(limit, 2.5 * d.dit());
    d.tick(0.06 + limit - 1e-6);
    EXPECT_TRUE(out.empty());
    d.tick(0.06 + limit + 1e-6);
    EXPECT_EQ(out, std::vector<std::string>{"E"});
    EXPECT_EQ(lines.back(), "letter .        -> E   (learnt gaps: in  60, between 180; letter > 104 ms)");
    d.tick(0.06 + d.word_limit() + 1e-6);
    EXPECT_EQ(out, (std::vector<std::string>{"E", " "}));
}

// Bounds the learnt gaps must keep whatever the key does.
void expect_bounded(const Decoder& d) {
    EXPECT_GE(d.inner_gap(), Decoder::MIN_INNER_GAP * d.dit() - 1e-12);
    EXPECT_LE(d.inner_gap(), Decoder::MAX_INNER_GAP * d.dit() + 1e-12);
    EXPECT_GE(d.outer_gap(), Decoder::MIN_OUTER_GAP * d.dit() - 1e-12);
    EXPECT_GE(d.outer_gap(), Decoder::MIN_GAP_RATIO * d.inner_gap() - 1e-12);
    EXPECT_LE(d.outer_gap(), Decoder::MAX_OUTER_GAP * d.dit() + 1e-12);
    EXPECT_LT(d.letter_limit(), d.word_limit());
}

struct AdversarialCase {
    const char* name;
    double gap;    // seconds between presses
    double press;  // seconds down
    int count;
};

void PrintTo(const AdversarialCase& c, std::ostream* os) {
    *os << c.name;
}

class AutoGapBoundsTest : public ::testing::TestWithParam<AdversarialCase> {};

TEST_P(AutoGapBoundsTest, AveragesStayApartAndBounded) {
    const auto& c = GetParam();
    Decoder d(20.0, 2.5, 6.0);
    d.configure({.auto_gap = true});
    double t = 0;
    for (int i = 0; i < c.count; ++i) {
        d.key_down(t);
        d.key_up(t + c.press);
        t += c.press + c.gap;
        for (double tt = t - c.gap; tt < t; tt += kTick) d.tick(tt);
        expect_bounded(d);
    }
}

const AdversarialCase kAdversarial[] = {
    // Every gap alike, at spacings between the two averages and beyond them.
    {"AllGapsHalfDit", 0.03, 0.06, 200},  {"AllGapsOneAndAHalfDits", 0.09, 0.06, 200},
    {"AllGapsTwoDits", 0.12, 0.06, 200},  {"AllGapsThreeDits", 0.18, 0.06, 200},
    {"AllGapsFiveDits", 0.30, 0.06, 200}, {"AllGapsJustUnderTheWordGap", 0.28, 0.18, 200},
    {"TinyGaps", 0.001, 0.02, 500},
};

INSTANTIATE_TEST_SUITE_P(Adversarial, AutoGapBoundsTest, ::testing::ValuesIn(kAdversarial),
                         [](const auto& info) { return std::string(info.param.name); });

// Keys "PARIS " a few times with ideal 20 WPM timing; returns the time after the last release.
double key_paris(Decoder& d, double t, int times) {
    for (int w = 0; w < times; ++w) {
        for (const char* p : {".--.", ".-", ".-.", "..", "..."}) {
            for (const char* e = p; *e; ++e) {
                d.key_down(t);
                d.key_up(t + (*e == '.' ? 0.06 : 0.18));
                t += (*e == '.' ? 0.06 : 0.18) + 0.06;
            }
            t += 0.12;
        }
        t += 0.24;
        d.tick(t);
    }
    return t;
}

TEST(AutoGap, OneEnormousGapIsNotLearnt) {
    Decoder d(20.0, 2.5, 6.0);
    d.configure({.auto_gap = true});
    double t = key_paris(d, 1.0, 3);
    const double inner = d.inner_gap(), outer = d.outer_gap();
    d.key_down(t + 3600.0);  // an hour's pause
    d.key_up(t + 3600.06);
    EXPECT_EQ(d.inner_gap(), inner);
    EXPECT_EQ(d.outer_gap(), outer);
    std::string out;
    d.on_text = [&out](const std::string& s) { out += s; };
    key_paris(d, t + 3601.0, 2);
    EXPECT_EQ(out, "E PARIS PARIS ");
}

TEST(AutoGap, BurstOfBouncesIsNotLearnt) {
    Decoder d(20.0, 2.5, 6.0);
    d.configure({.auto_gap = true});
    const double t = key_paris(d, 1.0, 3);
    const double inner = d.inner_gap(), outer = d.outer_gap();
    // A chattering contact: 5 ms makes and 3 ms breaks, then one real dit.
    double b = t + 0.5;
    for (int i = 0; i < 30; ++i, b += 0.008) {
        d.key_down(b);
        d.key_up(b + 0.005);
    }
    EXPECT_EQ(d.inner_gap(), inner);
    EXPECT_EQ(d.outer_gap(), outer);
    d.key_down(b + 0.06);
    d.key_up(b + 0.12);
    EXPECT_EQ(d.inner_gap(), inner);  // its gap began at a bounce
    EXPECT_EQ(d.outer_gap(), outer);
    EXPECT_EQ(d.elems(), ".");
    expect_bounded(d);
}

TEST(AutoGap, DiscardedElementAndClearAreNotLearnt) {
    Decoder d(20.0, 2.5, 6.0);
    d.key_down(0.0);
    d.key_up(0.06);
    d.key_down(0.10);
    d.cancel(0.13);
    d.key_down(0.14);  // 10 ms after the cancel
    d.key_up(0.20);
    EXPECT_DOUBLE_EQ(d.inner_gap(), 0.06);
    d.clear();
    d.key_down(0.21);
    d.key_up(0.27);
    EXPECT_DOUBLE_EQ(d.inner_gap(), 0.06);
    EXPECT_DOUBLE_EQ(d.outer_gap(), 0.18);
}

}  // namespace
}  // namespace velkor
