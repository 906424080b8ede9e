/*
 * Drives a Decoder with key presses and ticks at made-up times and checks its estimates, its text
 * and the order of its callbacks. The fixture's callbacks write into shared logs, which the tests
 * compare with the expected events. A press is classed on release and moves the speed averages;
 * the silence after it ends the letter and then the word, noticed by the next tick or key press.
 * Times passed to one decoder must therefore run forward. Most cases start at 15 WPM, where a dit
 * is 80 ms, a letter ends after 200 ms of silence and a word after 480 ms.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "morse/cw_decoder.h"

namespace velkor {
namespace {

// A decoder whose callbacks record what they were told, in order.
class DecoderTest : public ::testing::Test {
protected:
    DecoderTest() { make(15.0); }

    // Replaces the decoder and empties the event and debug logs, so one test can start over with
    // another speed or other factors. The callbacks hold a pointer to the fixture, whose logs must
    // outlive the decoder's use.
    void make(double wpm, double letter_factor = 2.5, double word_factor = 6.0) {
        events.clear();
        debug.clear();
        dec =
            Decoder(wpm, letter_factor, word_factor,
                    {.on_text = [this](const std::string& t) { events.push_back("text:" + t); },
                     .on_element =
                         [this](const std::string& e, double ms, double thr_ms) {
                             elements.push_back({e, ms, thr_ms});
                             events.push_back("element:" + e);
                         },
                     .on_letter = [this](const std::string& p,
                                         const std::string& t) { events.push_back("letter:" + p + "=" + t); },
                     .on_erase = [this] { events.push_back("erase"); },
                     .on_debug = [this](const std::string& line) { debug.push_back(line); }});
    }

    // Presses the key at t for `seconds`; returns the release time.
    double press(double t, double seconds) {
        dec.key_down(t);
        dec.key_up(t + seconds);
        return t + seconds;
    }

    // Keys a pattern with ideal timing for `dit` seconds per unit, starting at t; returns the
    // time of the last release.
    double key_pattern(double t, const std::string& pattern, double dit) {
        // An empty pattern returns t itself. The one-dit gap is added only to the next start, so
        // the returned time is the last release and tests can measure silence from it.
        double up = t;
        for (char e : pattern) {
            up = press(t, e == '.' ? dit : 3 * dit);
            t = up + dit;
        }
        return up;
    }

    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& e : events) {
            // Searching backwards from position 0 can match only at the start, which makes this a
            // prefix test; the five characters cut off are the tag.
            if (e.rfind("text:", 0) == 0) out.push_back(e.substr(5));
        }
        return out;
    }

    struct Element {
        std::string e;
        double ms, thr_ms;
    };

    Decoder dec;
    std::vector<std::string> events;
    std::vector<std::string> debug;
    std::vector<Element> elements;
};

// At 15 WPM a dit is 1.2 / 15 = 0.08 s and a dah three times that; the threshold of 0.16 s lies
// halfway between them.
TEST_F(DecoderTest, StartsAtTheGivenSpeed) {
    EXPECT_DOUBLE_EQ(dec.dit(), 0.08);
    EXPECT_DOUBLE_EQ(dec.dah(), 0.24);
    EXPECT_DOUBLE_EQ(dec.threshold(), 0.16);
    EXPECT_DOUBLE_EQ(dec.wpm(), 15.0);
    EXPECT_EQ(dec.elems(), "");
    EXPECT_FALSE(dec.down_at());
    EXPECT_FALSE(dec.last_up());
    EXPECT_FALSE(dec.space_due());
    EXPECT_EQ(dec.tuning().letter_factor, 2.5);
    EXPECT_EQ(dec.tuning().word_factor, 6.0);
}

TEST_F(DecoderTest, SetWpmResetsTheEstimate) {
    dec.set_wpm(20);
    EXPECT_DOUBLE_EQ(dec.dit(), 0.06);
    EXPECT_DOUBLE_EQ(dec.dah(), 0.18);
    dec.set_wpm(0);  // below 1 counts as 1
    EXPECT_DOUBLE_EQ(dec.dit(), 1.2);
    EXPECT_DOUBLE_EQ(dec.dah(), 3.6);
}

// The average moves 30 % of the way to the new length: 0.08 + 0.3 * (0.1 - 0.08) = 0.086 s, which
// is about 14 WPM. The reported threshold is the one that classed the press.
TEST_F(DecoderTest, ShortPressIsADitAndMovesOnlyTheDitAverage) {
    press(1.0, 0.1);
    EXPECT_EQ(dec.elems(), ".");
    EXPECT_NEAR(dec.dit(), 0.086, 1e-12);
    EXPECT_DOUBLE_EQ(dec.dah(), 0.24);
    ASSERT_EQ(elements.size(), 1u);
    EXPECT_EQ(elements[0].e, ".");
    EXPECT_NEAR(elements[0].ms, 100.0, 1e-9);
    EXPECT_NEAR(elements[0].thr_ms, 160.0, 1e-9);
    ASSERT_EQ(debug.size(), 1u);
    EXPECT_EQ(debug[0], " 100 ms -> .   (thresh 160, dit  86, dah 240, ~14 WPM)");
}

// The same step on the dah side: 0.24 + 0.3 * (0.2 - 0.24) = 0.228 s. The dit stays, and with it
// the speed shown.
TEST_F(DecoderTest, LongPressIsADahAndMovesOnlyTheDahAverage) {
    press(1.0, 0.2);
    EXPECT_EQ(dec.elems(), "-");
    EXPECT_DOUBLE_EQ(dec.dit(), 0.08);
    EXPECT_NEAR(dec.dah(), 0.228, 1e-12);
    ASSERT_EQ(debug.size(), 1u);
    EXPECT_EQ(debug[0], " 200 ms -> -   (thresh 160, dit  80, dah 228, ~15 WPM)");
}

TEST_F(DecoderTest, PressOfExactlyTheThresholdIsADah) {
    // Starting at 0 makes the press exactly the threshold, with no rounding from a subtraction
    // that could tip it to the other side.
    dec.key_down(0.0);
    dec.key_up(dec.threshold());
    EXPECT_EQ(dec.elems(), "-");
}

TEST_F(DecoderTest, BounceIsIgnoredButRestartsTheGapTiming) {
    const double up = press(0.0, 0.08);  // E; letter ends after 0.2 s of silence
    press(0.15, 0.01);                   // bounce
    EXPECT_EQ(dec.elems(), ".");
    EXPECT_DOUBLE_EQ(dec.dit(), 0.08);
    EXPECT_EQ(dec.last_up(), 0.16);
    ASSERT_EQ(debug.size(), 2u);
    EXPECT_EQ(debug[1], "  10 ms ignored (bounce)");
    EXPECT_EQ(elements.size(), 1u);

    // This is 0.33 s on the clock, only 0.17 s after the bounce ended at 0.16 s, so the 0.2 s
    // letter gap has not passed yet.
    dec.tick(up + 0.25);  // past 2.5 dits from the dit, not from the bounce
    EXPECT_TRUE(texts().empty());
    dec.tick(0.16 + 0.21);
    EXPECT_EQ(texts(), std::vector<std::string>{"E"});
}

TEST_F(DecoderTest, LetterThenWordGap) {
    const double up = key_pattern(0.0, ".-", 0.08);
    // Read after keying because the gap limits are multiples of the current average, and the
    // checks below sit one microsecond either side of them.
    const double dit = dec.dit();
    dec.tick(up + 2.5 * dit - 1e-6);
    EXPECT_TRUE(events.back().rfind("element:", 0) == 0);
    dec.tick(up + 2.5 * dit + 1e-6);
    EXPECT_EQ(texts(), std::vector<std::string>{"A"});
    EXPECT_TRUE(dec.space_due());
    EXPECT_EQ(dec.elems(), "");
    dec.tick(up + 6.0 * dit - 1e-6);
    EXPECT_EQ(texts(), std::vector<std::string>{"A"});
    dec.tick(up + 6.0 * dit + 1e-6);
    dec.tick(up + 60.0);  // at most one space per run of letters
    EXPECT_EQ(texts(), (std::vector<std::string>{"A", " "}));
    EXPECT_FALSE(dec.space_due());
    const std::vector<std::string> tail(debug.end() - 2, debug.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"letter .-       -> A", "word gap"}));
    // The pattern is reported before its text, and the word space comes as a text token of its
    // own.
    const std::vector<std::string> order(events.end() - 3, events.end());
    EXPECT_EQ(order, (std::vector<std::string>{"letter:.-=A", "text:A", "text: "}));
}

TEST_F(DecoderTest, LateTickEmitsLetterAndSpaceInOneCall) {
    const double up = key_pattern(0.0, "-", 0.08);
    dec.tick(up + 5.0);
    EXPECT_EQ(texts(), (std::vector<std::string>{"T", " "}));
}

// No tick comes during the pause, so key_down() itself has to end the letter and the word before
// it starts the new element. Otherwise the new dit would join the two already held and make an S.
TEST_F(DecoderTest, KeyDownAfterAPauseEmitsTheEndedLetterFirst) {
    const double up = key_pattern(0.0, "..", 0.08);
    dec.key_down(up + 2.0);
    EXPECT_EQ(texts(), (std::vector<std::string>{"I", " "}));
    EXPECT_EQ(dec.elems(), "");
    EXPECT_EQ(dec.down_at(), up + 2.0);
    dec.key_up(up + 2.08);
    EXPECT_EQ(dec.elems(), ".");
}

TEST_F(DecoderTest, NoSpaceBeforeTheFirstLetter) {
    dec.tick(100.0);
    EXPECT_TRUE(events.empty());
    // With no key down this only sets the time of the last release; the silence that follows still
    // has no letter to put a space after.
    dec.cancel(1.0);  // sets last_up without any letter
    dec.tick(100.0);
    EXPECT_TRUE(events.empty());
}

struct PatternCase {
    const char* pattern;
    std::vector<std::string> events;  // after the letter ends
};

// GoogleTest finds this by its name and signature and prints the pattern in place of the raw bytes
// of the struct.
void PrintTo(const PatternCase& c, std::ostream* os) {
    *os << c.pattern;
}

class DecoderPatternTest : public DecoderTest, public ::testing::WithParamInterface<PatternCase> {};

TEST_P(DecoderPatternTest, LetterEnd) {
    const auto& c = GetParam();
    const double up = key_pattern(0.0, c.pattern, 0.08);
    // Drops the element events from the keying, so that the comparison covers only what the end of
    // the letter causes.
    events.clear();
    dec.tick(up + 0.3);  // letter gap (over 0.2 s), not yet a word gap (0.48 s)
    EXPECT_EQ(events, c.events) << c.pattern;
}

// Five dots are still a digit, while the rows with six and eight dots both erase and send no text.
// Six dahs have no such meaning and come out as the pattern in square brackets, like other unknown
// patterns; procedural signals come in angle brackets.
const PatternCase kPatterns[] = {
    {".-", {"letter:.-=A", "text:A"}},
    {".....", {"letter:.....=5", "text:5"}},
    {"......", {"letter:......=<HH>", "erase"}},
    {"........", {"letter:........=<HH>", "erase"}},
    {"------", {"letter:------=[------]", "text:[------]"}},
    {".-.-.", {"letter:.-.-.=<AR>", "text:<AR>"}},
    {"-...-", {"letter:-...-=<BT>", "text:<BT>"}},
    {"-.--.", {"letter:-.--.=<KN>", "text:<KN>"}},
    {".-...", {"letter:.-...=<AS>", "text:<AS>"}},
    {"...---...", {"letter:...---...=<SOS>", "text:<SOS>"}},
    {".-.-.-", {"letter:.-.-.-=.", "text:."}},
    {"..--", {"letter:..--=[..--]", "text:[..--]"}},  // I and M run together
};

INSTANTIATE_TEST_SUITE_P(Patterns, DecoderPatternTest, ::testing::ValuesIn(kPatterns));

TEST_F(DecoderTest, ErrorSignalErasesAndSuppressesTheSpace) {
    double up = key_pattern(0.0, ".-", 0.08);
    dec.tick(up + 0.3);  // A
    // The 0.4 s pause is over the letter gap but under the 0.48 s word gap, so A still has its
    // space pending when the error signal starts. The erase must cancel that space, or the long
    // silence below would send it.
    up = key_pattern(up + 0.4, "......", 0.08);
    dec.tick(up + 0.3);
    EXPECT_EQ(debug.back(), "letter ......   -> ERROR (erase last word)");
    EXPECT_FALSE(dec.space_due());
    dec.tick(up + 30.0);
    EXPECT_EQ(texts(), std::vector<std::string>{"A"});
    EXPECT_EQ(events.back(), "erase");
}

// Shorter patterns are padded to eight characters in this line; the nine here must push the arrow
// along and not lose their last element.
TEST_F(DecoderTest, LongPatternDebugLineIsNotCut) {
    const double up = key_pattern(0.0, "...---...", 0.08);
    dec.tick(up + 0.3);
    EXPECT_EQ(debug.back(), "letter ...---... -> <SOS>");
}

TEST_F(DecoderTest, FactorsSetTheGaps) {
    // The limits become 3.0 * 0.08 = 0.24 s for the letter and 7.2 * 0.08 = 0.576 s for the word,
    // and the ticks below fall just before and just after each.
    make(15.0, 3.0, 7.2);
    const double up = key_pattern(0.0, ".", 0.08);
    dec.tick(up + 0.23);  // 2.875 dits: a letter with the default factor, not with 3.0
    EXPECT_TRUE(texts().empty());
    dec.tick(up + 0.25);
    EXPECT_EQ(texts(), std::vector<std::string>{"E"});
    dec.tick(up + 0.57);  // 7.125 dits
    EXPECT_EQ(texts(), std::vector<std::string>{"E"});
    dec.tick(up + 0.58);
    EXPECT_EQ(texts(), (std::vector<std::string>{"E", " "}));
}

TEST_F(DecoderTest, TickWhileTheKeyIsDownDoesNothing) {
    const double up = key_pattern(0.0, ".", 0.08);
    // The press comes 0.1 s after the release, inside the 0.2 s letter gap, so the dit stays
    // pending. While the key is down no silence is running, however late the tick.
    dec.key_down(up + 0.1);  // within the letter
    dec.tick(up + 10.0);
    EXPECT_TRUE(texts().empty());
    EXPECT_EQ(dec.elems(), ".");
}

TEST_F(DecoderTest, SecondKeyDownAndStrayKeyUp) {
    dec.key_up(1.0);  // no key down: nothing
    EXPECT_FALSE(dec.last_up());
    EXPECT_TRUE(debug.empty());
    dec.key_down(2.0);
    // Counted from here the press would last 0.25 s and still be a dah, so it is the down_at()
    // check that proves the first time is kept.
    dec.key_down(2.05);
    EXPECT_EQ(dec.down_at(), 2.0);
    dec.key_up(2.3);  // 300 ms from the first press: a dah
    EXPECT_EQ(dec.elems(), "-");
}

TEST_F(DecoderTest, CancelKeepsThePartialLetterAndRestartsTheGap) {
    double up = key_pattern(0.0, ".", 0.08);
    dec.key_down(up + 0.08);
    dec.cancel(up + 0.15);
    EXPECT_EQ(debug.back(), "element discarded (another key pressed with Ctrl)");
    EXPECT_FALSE(dec.down_at());
    EXPECT_EQ(dec.last_up(), up + 0.15);
    EXPECT_EQ(dec.elems(), ".");
    dec.key_up(up + 0.2);  // the release of a discarded element does nothing
    EXPECT_EQ(dec.elems(), ".");
    // Silence now counts from the cancel, not from the dit's release: 0.19 s is too short for the
    // 0.2 s letter gap and 0.21 s is enough.
    dec.tick(up + 0.15 + 0.19);
    EXPECT_TRUE(texts().empty());
    dec.tick(up + 0.15 + 0.21);
    EXPECT_EQ(texts(), std::vector<std::string>{"E"});

    const std::size_t lines = debug.size();
    dec.cancel(up + 1.0);  // nothing in progress: no line, but the gap restarts
    EXPECT_EQ(debug.size(), lines);
    EXPECT_EQ(dec.last_up(), up + 1.0);
}

TEST_F(DecoderTest, ClearForgetsLetterAndPendingSpace) {
    double up = key_pattern(0.0, "-", 0.08);
    dec.tick(up + 0.3);
    // Starts 0.35 s after the T, too soon for a word gap, so clear() meets both an unfinished
    // letter and a space not yet sent. The speed estimate and the last release time must survive
    // it.
    up = key_pattern(up + 0.35, "..", 0.08);
    const double dit = dec.dit();
    dec.clear();
    EXPECT_EQ(dec.elems(), "");
    EXPECT_FALSE(dec.space_due());
    EXPECT_EQ(dec.dit(), dit);
    EXPECT_EQ(dec.last_up(), up);
    dec.tick(up + 30.0);
    EXPECT_EQ(texts(), std::vector<std::string>{"T"});
}

TEST_F(DecoderTest, AveragesStayInBounds) {
    // Very short dits: the dit average stops at MIN_DIT.
    double t = 0;
    // At 13 ms the presses are short but still count as elements; the 10 ms press in the bounce
    // test was ignored and would leave the average alone. No dah is keyed, yet the dah average
    // must stay within 1.8 to 6 dits as the dit shrinks.
    for (int i = 0; i < 40; ++i) t = press(t + 0.05, 0.013);
    EXPECT_DOUBLE_EQ(dec.dit(), Decoder::MIN_DIT);
    EXPECT_GE(dec.dah(), 1.8 * dec.dit());
    EXPECT_LE(dec.dah(), 6.0 * dec.dit());

    // Very long dahs: the dah average stops at 6 dits.
    make(15.0);
    t = 0;
    // Twenty presses of 3 s would pull the average far up; the bound holds it at 0.48 s, and the
    // dit average is not touched.
    for (int i = 0; i < 20; ++i) t = press(t + 1.0, 3.0);
    EXPECT_DOUBLE_EQ(dec.dit(), 0.08);
    EXPECT_DOUBLE_EQ(dec.dah(), 6.0 * 0.08);

    // Dahs barely above the threshold: the dah average stops at 1.8 dits.
    make(15.0);
    t = 0;
    // The threshold is read again for each press because it falls along with the dah average. The
    // 0.1 s gaps are too short to end the letter, so elems() still holds all the presses and can
    // show that none was read as a dit.
    for (int i = 0; i < 40; ++i) t = press(t + 0.1, dec.threshold() + 1e-6);
    EXPECT_EQ(dec.elems().find('.'), std::string::npos);
    EXPECT_DOUBLE_EQ(dec.dah(), 1.8 * dec.dit());

    // A slow start above MAX_DIT: the first dit brings the average back to the bound.
    make(2.0);  // dit 0.6 s
    // One second is under the 1.2 s threshold at this speed, so it is a dit, and without the bound
    // the average would rise from 0.6 to 0.72 s.
    press(0.0, 1.0);
    EXPECT_EQ(dec.elems(), ".");
    EXPECT_DOUBLE_EQ(dec.dit(), Decoder::MAX_DIT);
}

class DecoderSpeedTest : public DecoderTest, public ::testing::WithParamInterface<double> {};

// Early words may come out garbled while the averages adapt: at 6 WPM a dit lasts 0.2 s, over the
// starting threshold of 0.16 s, and is first read as a dah. Only the final speed, within 5 %, and
// the last two words are checked.
TEST_P(DecoderSpeedTest, FollowsTheSendersSpeed) {
    // Starting at 15 WPM, an operator sends PARIS at another speed with ideal spacing, with the
    // terminal's 20 ms ticks.
    const double wpm = GetParam();
    const double dit = 1.2 / wpm;
    double t = 0;
    for (int word = 0; word < 6; ++word) {
        for (const char* p : {".--.", ".-", ".-.", "..", "..."}) {
            const double up = key_pattern(t, p, dit);
            for (double tt = up; tt < up + 3 * dit; tt += 0.02) dec.tick(tt);
            t = up + 3 * dit;
        }
        // Four dits on top of the three already passed after the last letter make the seven of a
        // word gap.
        for (double tt = t; tt < t + 4 * dit; tt += 0.02) dec.tick(tt);
        t += 4 * dit;
    }
    dec.tick(t + 30.0);
    std::string text;
    for (const auto& s : texts()) text += s;
    EXPECT_NEAR(dec.wpm(), wpm, 0.05 * wpm);
    // Stops the test here if the text is too short, since size() - 12 would wrap round and
    // substr() would throw.
    ASSERT_GE(text.size(), 12u) << text;
    EXPECT_EQ(text.substr(text.size() - 12), "PARIS PARIS ") << text;
}

// From 15 WPM the decoder follows a slower sender, and a faster one whose dahs are still above
// the starting threshold (160 ms, so up to 22 WPM).
INSTANTIATE_TEST_SUITE_P(Speeds, DecoderSpeedTest, ::testing::Values(6.0, 10.0, 15.0, 20.0));

// Goes through a bounce, a discarded element, a dit, a letter end and a word gap, so that the
// places that would report something run with no callback set.
TEST(Decoder, WorksWithoutCallbacks) {
    Decoder d;
    d.key_down(0.0);
    d.key_up(0.005);
    d.key_down(0.1);
    d.cancel(0.15);
    d.key_down(0.3);
    d.key_up(0.38);
    d.tick(0.6);
    d.tick(5.0);
    EXPECT_FALSE(d.space_due());  // the word gap was noticed
    EXPECT_EQ(d.elems(), "");
}

TEST(Decoder, CallbackErrorsPropagateAfterTheStateIsUpdated) {
    Decoder d(15.0, 2.5, 6.0, {.on_text = [](const std::string&) { throw std::runtime_error("boom"); }});
    d.key_down(0.0);
    d.key_up(0.08);
    // The tick comes 0.32 s after the release, past the letter gap but before the word gap, so the
    // exception is thrown while the E is sent. The letter is already taken out and its space
    // marked as due, so a later tick cannot send the E twice.
    EXPECT_THROW(d.tick(0.4), std::runtime_error);
    EXPECT_EQ(d.elems(), "");
    EXPECT_TRUE(d.space_due());
}

}  // namespace
}  // namespace velkor
