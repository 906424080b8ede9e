// The key state machine driven by classified key reports on a controlled clock, with the real
// decoder behind it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/keying/key_router.h"
#include "app/keying/straight_key.h"
#include "app/keying/timing_bar.h"
#include "app/settings/choice_texts.h"

using namespace velkor;

namespace {

class KeyerTest : public ::testing::Test {
protected:
    KeyerTest() {
        decoder.on_text = [this](const std::string& s) { text += s; };
        decoder.on_erase = [this] { ++erases; };
        decoder.on_element = [this](const std::string& e, double d, double thr) {
            key.on_element(e, d, thr);
        };
        decoder.on_letter = [this](const std::string& p, const std::string& s) { key.on_letter(p, s); };
    }

    StraightKey::Hooks hooks() {
        StraightKey::Hooks h;
        h.key_input = [this] { return key_input_of(mode); };
        h.tone_hz = [this] { return tone; };
        h.volume_pct = [this] { return volume; };
        h.sidetone_on = [this](double f, double v) {
            sidetone.push_back("on " + std::to_string(int(f)) + " " + std::to_string(v));
        };
        h.sidetone_off = [this] { sidetone.push_back("off"); };
        h.lamp = [this](const char* c) { lamp = c; };
        h.bar_on = [this] { return bar_on; };
        h.redraw_bar = [this] { ++redraws; };
        return h;
    }

    // Left Ctrl held from t0 for `held` seconds, with auto-repeat presses every 30 ms.
    void hold_ctrl(double t0, double held, bool pairs = false) {
        router.app_key(KeyKind::LeftCtrl, true, t0, false);
        for (double t = t0 + 0.03; t < t0 + held; t += 0.03) {
            if (pairs) {  // reported as unflagged release-and-press pairs
                router.app_key(KeyKind::LeftCtrl, false, t, false);
                router.app_key(KeyKind::LeftCtrl, true, t + 0.0001, false);
            } else {
                router.app_key(KeyKind::LeftCtrl, true, t, true);
            }
        }
        router.app_key(KeyKind::LeftCtrl, false, t0 + held, false);
        router.poll(t0 + held + 0.01);
    }

    std::string mode{KEY_VAIL};
    double tone = 700, volume = 50;
    bool bar_on = true;
    std::vector<std::string> sidetone;
    std::string lamp;
    int redraws = 0;
    std::string text;
    int erases = 0;

    Decoder decoder{15.0, 2.5, 6.0};
    StraightKey key{decoder, hooks()};
    KeyRouter router{key};
};

TEST_F(KeyerTest, HeldLeftCtrlWithAutoRepeatKeysOneElement) {
    hold_ctrl(10.0, 0.30);
    EXPECT_EQ(decoder.elems(), "-");
    ASSERT_EQ(key.bar_elements().size(), 1u);
    EXPECT_NEAR(key.bar_elements()[0].duration_ms, 300, 1e-6);
    EXPECT_EQ(lamp, StraightKey::LAMP_UP);
    EXPECT_TRUE(sidetone.empty());  // a Vail adapter has no sidetone
}

TEST_F(KeyerTest, AutoRepeatAsReleasePressPairsAlsoKeysOneElement) {
    hold_ctrl(10.0, 0.30, /*pairs=*/true);
    EXPECT_EQ(decoder.elems(), "-");
    ASSERT_EQ(key.bar_elements().size(), 1u);
    EXPECT_NEAR(key.bar_elements()[0].duration_ms, 300, 1e-6);
}

TEST_F(KeyerTest, AnotherKeyWhileCtrlIsDownDiscardsTheElementAndRestartsTheGap) {
    hold_ctrl(10.0, 0.08);  // a dit first: the letter keyed so far stays
    const std::vector<KeyKind> spoilers = {KeyKind::Other, KeyKind::RightCtrl, KeyKind::Space};
    double t = 10.2;
    for (KeyKind k : spoilers) {
        router.app_key(KeyKind::LeftCtrl, true, t, false);
        EXPECT_EQ(lamp, StraightKey::LAMP_DOWN);
        router.app_key(k, true, t + 0.05, false);
        EXPECT_TRUE(key.spoiled());
        router.app_key(KeyKind::LeftCtrl, false, t + 0.25, false);
        router.poll(t + 0.26);
        EXPECT_EQ(decoder.elems(), ".");
        EXPECT_EQ(key.bar_elements().size(), 1u);
        ASSERT_TRUE(decoder.last_up().has_value());
        EXPECT_DOUBLE_EQ(*decoder.last_up(), t + 0.25);
        // Within the letter gap after the discarded element nothing is emitted...
        key.tick(t + 0.25 + 0.19);
        EXPECT_EQ(text, "");
        t += 0.4;
    }
    // ...and the letter ends once the gap since the last release passes 2.5 dits.
    key.tick(t - 0.4 + 0.25 + 0.21);
    EXPECT_EQ(text, "E");
}

TEST_F(KeyerTest, KeyPressedAfterCtrlWentUpDoesNotSpoil) {
    router.app_key(KeyKind::LeftCtrl, true, 10.0, false);
    router.app_key(KeyKind::LeftCtrl, false, 10.1, false);  // release still held back
    router.app_key(KeyKind::Other, true, 10.1005, false);
    EXPECT_EQ(decoder.elems(), ".");
}

TEST_F(KeyerTest, KeyboardLostWhileDownSilencesAndDiscards) {
    mode = std::string(KEY_SPACE);
    router.pad_space(true, 10.0, false);
    router.keyboard_lost(10.3);
    EXPECT_FALSE(key.is_down());
    EXPECT_EQ(sidetone.back(), "off");
    EXPECT_EQ(decoder.elems(), "");
    EXPECT_DOUBLE_EQ(*decoder.last_up(), 10.3);
    // A release reported just before is passed on as a normal element.
    router.pad_space(true, 11.0, false);
    router.pad_space(false, 11.1, false);
    router.keyboard_lost(11.101);
    EXPECT_EQ(decoder.elems(), ".");
}

TEST_F(KeyerTest, RightCtrlAloneKeysNothing) {
    router.app_key(KeyKind::RightCtrl, true, 10.0, false);
    router.app_key(KeyKind::RightCtrl, false, 10.1, false);
    router.poll(10.2);
    key.tick(11.0);
    EXPECT_FALSE(key.is_down());
    EXPECT_FALSE(decoder.last_up().has_value());
    EXPECT_TRUE(key.bar_elements().empty());
    EXPECT_EQ(lamp, "");
}

TEST_F(KeyerTest, CtrlKeysOnlyInVailMode) {
    for (const char* m : {"Spacebar", "Mouse"}) {
        mode = m;
        hold_ctrl(10.0, 0.1);
        EXPECT_FALSE(decoder.last_up().has_value()) << m;
    }
}

TEST_F(KeyerTest, SpacebarKeysWithSidetoneOnlyInSpacebarMode) {
    mode = std::string(KEY_SPACE);
    router.pad_space(true, 10.0, false);
    router.pad_space(true, 10.03, true);  // auto-repeat: no second tone
    router.pad_space(false, 10.1, false);
    router.poll(10.2);
    EXPECT_EQ(decoder.elems(), ".");
    // The tone stops as soon as the release is reported, and again when it is passed on.
    EXPECT_EQ(sidetone, (std::vector<std::string>{"on 700 0.500000", "off", "off"}));

    // A release-and-press pair silences the tone for a moment only and keys one element.
    sidetone.clear();
    router.pad_space(true, 10.3, false);
    router.pad_space(false, 10.33, false);
    router.pad_space(true, 10.3301, false);
    router.pad_space(false, 10.6, false);
    router.poll(10.7);
    EXPECT_EQ(decoder.elems(), ".-");
    EXPECT_EQ(sidetone,
              (std::vector<std::string>{"on 700 0.500000", "off", "on 700 0.500000", "off", "off"}));

    // The tone off goes out even when the key was not down.
    sidetone.clear();
    key.side_up(10.5);
    EXPECT_EQ(sidetone, (std::vector<std::string>{"off"}));

    mode = std::string(KEY_VAIL);
    sidetone.clear();
    router.pad_space(true, 11.0, false);
    router.pad_space(false, 11.1, false);
    router.poll(11.2);
    EXPECT_TRUE(sidetone.empty());
    EXPECT_EQ(decoder.elems(), ".-");
}

TEST_F(KeyerTest, MouseKeysInMouseModeAndOtherwiseOnlyAsksForFocus) {
    mode = std::string(KEY_MOUSE);
    EXPECT_FALSE(key.mouse_down(10.0));
    key.mouse_up(10.3);
    EXPECT_EQ(decoder.elems(), "-");
    EXPECT_EQ(sidetone.size(), 2u);

    mode = std::string(KEY_SPACE);
    EXPECT_TRUE(key.mouse_down(11.0));
    key.mouse_up(11.1);
    EXPECT_EQ(decoder.elems(), "-");
    EXPECT_EQ(sidetone.size(), 2u);
}

TEST_F(KeyerTest, BarCollectsTheLetterAndStartsAfreshAtTheNextKeyDown) {
    bar_on = false;
    key.key_down(10.0);
    key.key_up(10.08);
    key.key_down(10.16);
    key.key_up(10.40);
    EXPECT_EQ(redraws, 0);  // collected while the bar is off, never drawn
    ASSERT_EQ(key.bar_elements().size(), 2u);
    bar_on = true;
    key.tick(10.40 + 0.21);
    EXPECT_EQ(text, "A");
    EXPECT_EQ(key.bar_letter(), "A");
    EXPECT_EQ(redraws, 1);
    EXPECT_EQ(key.bar_elements().size(), 2u);  // stays until the next key-down

    key.key_down(11.0);
    EXPECT_TRUE(key.bar_letter().empty());
    EXPECT_TRUE(key.bar_elements().empty());
    ASSERT_TRUE(key.bar_down_at().has_value());
    const BarInput in = key.bar_input(11.05, 500, 96);
    ASSERT_TRUE(in.live_ms.has_value());
    EXPECT_NEAR(*in.live_ms, 50, 1e-6);
    EXPECT_NEAR(in.dit_ms, decoder.dit() * 1000, 1e-9);
    EXPECT_NEAR(in.threshold_ms, decoder.threshold() * 1000, 1e-9);
    key.key_up(11.06);
    EXPECT_FALSE(key.bar_input(11.1, 500, 96).live_ms.has_value());
}

// With the learnt gap on, elements split by ratio (120 ms at 15 WPM, not the 160 ms midway): the
// bar's threshold marker is the one the next element is classified against.
TEST_F(KeyerTest, BarShowsTheThresholdTheDecoderUses) {
    decoder.configure({.letter_factor = 2.5, .word_factor = 6.0, .auto_gap = true});
    const BarGeometry before = layout_bar(key.bar_input(10.0, 500, 96));
    ASSERT_EQ(before.markers.size(), 3u);
    EXPECT_EQ(before.markers[1].label.text, "threshold 120");
    key.key_down(10.0);
    key.key_up(10.13);  // a short dah: a dit against the midway threshold
    ASSERT_EQ(key.bar_elements().size(), 1u);
    EXPECT_EQ(key.bar_elements()[0].element, "-");
    EXPECT_NEAR(key.bar_elements()[0].threshold_ms, 120.0, 1e-9);
    const BarInput in = key.bar_input(10.2, 500, 96);
    EXPECT_NEAR(in.threshold_ms, decoder.threshold() * 1000, 1e-9);
    EXPECT_LT(in.threshold_ms, (decoder.dit() + decoder.dah()) / 2 * 1000 - 10);
}

TEST_F(KeyerTest, SixDitsShowTheErrorLetterAndAskForAnErase) {
    double t = 10.0;
    for (int i = 0; i < 6; ++i, t += 0.16) {
        key.key_down(t);
        key.key_up(t + 0.08);
    }
    key.tick(t + 0.5);
    EXPECT_EQ(key.bar_letter(), "<HH>");
    EXPECT_EQ(erases, 1);
    EXPECT_EQ(text, "");
}

TEST_F(KeyerTest, TickShowsThePatternTheLampAndTheSpeed) {
    KeyingDisplay d = key.tick(9.0);
    EXPECT_EQ(d.pattern, "");
    EXPECT_FALSE(d.speed.has_value());

    key.key_down(10.0);
    d = key.tick(10.02);
    EXPECT_EQ(d.pattern, "\u25AE");
    EXPECT_TRUE(d.redraw_bar);
    key.key_up(10.08);
    d = key.tick(10.1);
    EXPECT_EQ(d.pattern, ".");
    EXPECT_FALSE(d.redraw_bar);
    ASSERT_TRUE(d.speed.has_value());
    EXPECT_EQ(*d.speed, "Your speed ~15 WPM");
    bar_on = false;
    key.key_down(10.2);
    EXPECT_FALSE(key.tick(10.22).redraw_bar);
}

}  // namespace
