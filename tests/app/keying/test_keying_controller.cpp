// The keying panel over real widgets (offscreen): synthetic key and mouse events with native codes
// go through the window like the window system's own, on a controlled clock.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <string>
#include <vector>

#include "app/keying/keying_controller.h"
#include "app/settings/choice_texts.h"
#include "tests/app/keying/keying_rig.h"

using namespace velkor;
namespace n = velkor::native;

// Under LeakSanitizer: the font configuration caches that fontconfig keeps for the life of the
// process are not ours to free.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\n";
}

namespace {

// One application object for the whole run, deleted when the tests end.
class QtEnvironment : public ::testing::Environment {
public:
    // The platform variable has to be set before the QApplication is constructed, as the
    // constructor loads the platform plugin. A value already in the environment wins.
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        // QApplication keeps referring to argc and argv for its whole life, so they are static
        // rather than locals of this method.
        static int argc = 1;
        static char name[] = "keying_controller_test";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QApplication> app_;
};

// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// environment, so nothing here deletes it.
const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

void app() {
    ASSERT_NE(QCoreApplication::instance(), nullptr);
}

// A window shaped like the terminal's key row, timing bar and send row.
class PanelTest : public ::testing::Test, protected velkor::testing::KeyingRig {
protected:
    void SetUp() override { build(WindowSystem::X11); }

    // Can be called again inside a test to change the window system: make_window() drops the old
    // panel and replaces the window and decoder. The clock, mode and recorded tones are fields of
    // the fixture and carry over.
    void build(WindowSystem ws) {
        app();
        KeyingController::Parts p = make_window();
        p.lamp = [this](const char* c) { lamp_colour = c; };
        // Read through the fixture's field on each call, so a test changes the mode by changing
        // the field and then having the panel apply it.
        p.key_input = [this] { return key_input_of(mode); };
        p.bar_on = [this] { return bar_on; };
        p.tone_hz = [] { return 600.0; };
        p.volume_pct = [] { return 60.0; };
        // Records frequency times volume as one number. The volume arrives as a fraction, so 600
        // Hz at 60 percent is stored as 600 * 0.6 = 360; a stop is stored as 0.
        p.sidetone_on = [this](double f, double v) { tones.push_back(f * v); };
        p.sidetone_off = [this] { tones.push_back(0); };
        p.now = [this] { return t; };
        p.window_system = ws;
        start(std::move(p));
        // Widgets report keyboard focus only in an active window, so the focus checks depend on
        // this wait.
        ASSERT_TRUE(QTest::qWaitForWindowActive(win.get()));
        send_box->setFocus();
        QCoreApplication::processEvents();
    }

    void TearDown() override { stop(); }

    void set_mode(std::string_view m) {
        mode = std::string(m);
        panel->apply_key_mode();
    }

    // A key event delivered to the window, as the window system would deliver it.
    void key(QEvent::Type type, int qt_key, quint32 scan, quint32 vk, bool autorep = false) {
        QKeyEvent ev(type, qt_key, Qt::NoModifier, scan, vk, 0, QString(), autorep);
        // Sent to the QWindow rather than to a widget, so Qt picks the receiver by focus as it
        // would for a real key. sendEvent is synchronous: the key has been handled when this
        // returns.
        QCoreApplication::sendEvent(win->windowHandle(), &ev);
    }
    void left_ctrl(bool press, bool autorep = false) {
        key(press ? QEvent::KeyPress : QEvent::KeyRelease, Qt::Key_Control, n::XKB_CONTROL_L, n::XK_Control_L,
            autorep);
    }
    // One element keyed with Left Ctrl, followed by a gap, ticking every 20 ms.
    void element(double down_s, double gap_s) {
        left_ctrl(true);
        advance(down_s);
        left_ctrl(false);
        advance(gap_s);
    }
    // At 15 WPM a dit is 80 ms. The last element's 80 ms gap and the 200 ms here make 280 ms of
    // silence, enough to end the letter but too short for a word gap, so "." leaves "E" with no
    // space after it.
    void letter(const char* pattern_text) {
        for (const char* c = pattern_text; *c; ++c) element(*c == '.' ? 0.08 : 0.24, 0.08);
        advance(0.2);  // the letter gap
    }
    // Moves the clock in 20 ms steps with a panel tick after each. The 1e-9 keeps rounding from
    // losing the last step. A remainder passes without a tick: 0.03 s gives one tick at 20 ms,
    // then 10 ms of silent time.
    void advance(double s) {
        const double end = t + s;
        while (t + 0.02 <= end + 1e-9) {
            t += 0.02;
            panel->tick();
        }
        // Lands exactly on the requested time, so rounding errors of the steps don't add up over a
        // test.
        t = end;
    }

    std::string mode{KEY_VAIL};
    bool bar_on = true;
    // In seconds; it moves only through advance(), so the tests don't depend on real time.
    double t = 100.0;
    // Empty until the panel first sets the lamp, which lets a test tell that the lamp was never
    // touched.
    std::string lamp_colour;
    std::vector<double> tones;
};

TEST_F(PanelTest, AutoRepeatedLeftCtrlKeysOneElement) {
    left_ctrl(true);
    for (int i = 0; i < 8; ++i) {
        advance(0.03);
        // The repeats must not restart the element. The key is held for 8 * 30 + 20 = 260 ms, a
        // dah; counted from the last repeat it would be only 20 ms.
        left_ctrl(true, true);
    }
    EXPECT_EQ(lamp_colour, "#30c030");
    advance(0.02);
    left_ctrl(false);
    // Long enough for the release to be reported, yet short of the letter gap, so the element is
    // still pending in the decoder.
    advance(0.04);
    EXPECT_EQ(decoder->elems(), "-");
    EXPECT_EQ(pattern->text().toStdString(), "-");
    EXPECT_EQ(lamp_colour, "#555555");
    EXPECT_TRUE(tones.empty());
}

TEST_F(PanelTest, RightCtrlAloneKeysNothing) {
    key(QEvent::KeyPress, Qt::Key_Control, n::XKB_CONTROL_R, n::XK_Control_R);
    advance(0.1);
    key(QEvent::KeyRelease, Qt::Key_Control, n::XKB_CONTROL_R, n::XK_Control_R);
    advance(1.0);
    // No key-up time means that the decoder was given no element at all, not merely that it
    // discarded one.
    EXPECT_FALSE(decoder->last_up().has_value());
    EXPECT_EQ(lamp_colour, "");
    EXPECT_EQ(send_box->text(), "");
}

TEST_F(PanelTest, WindowsRightCtrlIsToldByTheExtendedScanCode) {
    build(WindowSystem::Windows);
    key(QEvent::KeyPress, Qt::Key_Control, 0x11d, n::VK_CONTROL);
    advance(0.1);
    key(QEvent::KeyRelease, Qt::Key_Control, 0x11d, n::VK_CONTROL);
    advance(0.1);
    EXPECT_FALSE(decoder->last_up().has_value());
    // The same virtual key without the extended bit is the left key; 100 ms is below the 160 ms
    // threshold and reads as a dit.
    key(QEvent::KeyPress, Qt::Key_Control, 0x1d, n::VK_CONTROL);
    advance(0.1);
    key(QEvent::KeyRelease, Qt::Key_Control, 0x1d, n::VK_CONTROL);
    advance(0.04);
    EXPECT_EQ(decoder->elems(), ".");
}

TEST_F(PanelTest, LeftCtrlWithAnotherKeyDiscardsTheElementAndRestartsTheGap) {
    element(0.08, 0.08);  // "." so far
    left_ctrl(true);
    advance(0.1);
    // Any other key pressed during the hold makes it a shortcut, not keying. Without this the 200
    // ms hold would have been read as a dah.
    key(QEvent::KeyPress, Qt::Key_A, 38, 0x61);
    key(QEvent::KeyRelease, Qt::Key_A, 38, 0x61);
    advance(0.1);
    left_ctrl(false);
    const double released = t;
    advance(0.02);
    // By now 80 + 200 + 20 = 300 ms have passed since the dit ended, more than a letter gap. The
    // dit is still pending because the gap is counted afresh from the release of Ctrl.
    EXPECT_EQ(decoder->elems(), ".");
    ASSERT_TRUE(decoder->last_up().has_value());
    EXPECT_DOUBLE_EQ(*decoder->last_up(), released);
    EXPECT_EQ(panel->straight_key().bar_elements().size(), 1u);
    // Together with the 20 ms above this is 320 ms after the release: the letter ends, but no word
    // gap adds a space.
    advance(0.3);
    EXPECT_EQ(send_box->text(), "E");
}

TEST_F(PanelTest, SpacebarModeClickFocusesThePadAndSpaceKeysWithoutTyping) {
    set_mode(KEY_SPACE);
    send_box->setText(QStringLiteral("CQ"));
    EXPECT_TRUE(keypad->isVisible());
    EXPECT_TRUE(side->isVisible());
    EXPECT_FALSE(vail->isVisible());
    EXPECT_EQ(panel->pad().background(), "#e6e6e6");

    QTest::mouseClick(keypad, Qt::LeftButton);
    EXPECT_TRUE(keypad->hasFocus());
    EXPECT_EQ(panel->pad().background(), "#cfe8cf");
    EXPECT_FALSE(decoder->last_up().has_value());  // a click only gives the focus

    key(QEvent::KeyPress, Qt::Key_Space, n::XKB_SPACE, n::XK_space);
    advance(0.04);
    // A repeat in the middle of an 80 ms press; neither the element nor the tone may start again.
    key(QEvent::KeyPress, Qt::Key_Space, n::XKB_SPACE, n::XK_space, true);
    advance(0.04);
    key(QEvent::KeyRelease, Qt::Key_Space, n::XKB_SPACE, n::XK_space);
    advance(0.04);
    EXPECT_EQ(decoder->elems(), ".");
    // The single 360 shows that the tone started once in spite of the repeat; the zeros are stops,
    // and a repeated stop is accepted.
    EXPECT_EQ(tones, (std::vector<double>{360.0, 0.0, 0.0}));
    EXPECT_EQ(send_box->text(), "CQ");

    send_box->setFocus();
    QCoreApplication::processEvents();
    EXPECT_EQ(panel->pad().background(), "#e6e6e6");
}

TEST_F(PanelTest, PadLosingTheFocusWhileSpaceIsHeldStopsTheTone) {
    set_mode(KEY_SPACE);
    QTest::mouseClick(keypad, Qt::LeftButton);
    key(QEvent::KeyPress, Qt::Key_Space, n::XKB_SPACE, n::XK_space);
    advance(0.1);
    send_box->setFocus();  // the release will go to the send box
    QCoreApplication::processEvents();
    EXPECT_FALSE(panel->straight_key().is_down());
    EXPECT_EQ(tones.back(), 0.0);
    // The interrupted press is dropped: its 100 ms would otherwise have counted as a dit.
    EXPECT_EQ(decoder->elems(), "");
    EXPECT_EQ(lamp_colour, "#555555");
}

TEST_F(PanelTest, SpaceOnThePadIsConsumedInMouseModeToo) {
    set_mode(KEY_MOUSE);
    send_box->setText(QStringLiteral("CQ"));
    // Focus is set directly because in Mouse mode a click on the pad leaves it in the send box.
    keypad->setFocus(Qt::TabFocusReason);  // reached with Tab
    ASSERT_TRUE(keypad->hasFocus());
    key(QEvent::KeyPress, Qt::Key_Space, n::XKB_SPACE, n::XK_space);
    advance(0.1);
    key(QEvent::KeyRelease, Qt::Key_Space, n::XKB_SPACE, n::XK_space);
    advance(0.1);
    EXPECT_FALSE(decoder->last_up().has_value());
    EXPECT_TRUE(tones.empty());
    EXPECT_EQ(send_box->text(), "CQ");
    EXPECT_EQ(panel->pad().background(), "#e6e6e6");  // focus colours are for Spacebar mode
}

TEST_F(PanelTest, MouseModeKeysOnThePadAndLeavesTheFocusInTheSendBox) {
    set_mode(KEY_MOUSE);
    EXPECT_EQ(keypad->text().toStdString(), "MOUSE KEY PAD - hold the left button here to key");
    QTest::mousePress(keypad, Qt::LeftButton);
    advance(0.3);
    QTest::mouseRelease(keypad, Qt::LeftButton);
    advance(0.04);
    EXPECT_EQ(decoder->elems(), "-");
    EXPECT_EQ(tones, (std::vector<double>{360.0, 0.0}));
    EXPECT_TRUE(send_box->hasFocus());
    EXPECT_FALSE(keypad->hasFocus());
    // Typing goes to whichever widget has the focus, so the X in the send box proves that keying
    // with the mouse did not interrupt typing.
    QTest::keyClicks(QApplication::focusWidget(), "X");
    EXPECT_EQ(send_box->text(), "X");
}

TEST_F(PanelTest, KeyedCqThenAPauseLandsInTheSendBox) {
    letter("-.-.");
    letter("--.-");
    advance(1.0);  // a word gap
    EXPECT_EQ(send_box->text(), "CQ ");
    // The cursor follows the decoded text, past the space that the word gap added.
    EXPECT_EQ(send_box->cursorPosition(), 3);
    EXPECT_EQ(speed->text().toStdString(), "Your speed ~15 WPM");
}

TEST_F(PanelTest, SixDitsEraseTheLastWord) {
    // Trailing spaces go first, then the last word, while the space before that word stays: "CQ
    // CQ" with three spaces after it becomes "CQ" and one space. A lone word leaves the box empty.
    const std::pair<const char*, const char*> cases[] = {
        {"CQ CQ DE", "CQ CQ "}, {"CQ", ""}, {"CQ CQ   ", "CQ "}};
    for (auto [before, after] : cases) {
        send_box->setText(QString::fromUtf8(before));
        letter("......");
        EXPECT_EQ(send_box->text().toStdString(), after) << before;
        EXPECT_EQ(panel->straight_key().bar_letter(), "<HH>");
        advance(1.0);  // no word gap after an erase
        EXPECT_EQ(send_box->text().toStdString(), after);
    }
}

TEST_F(PanelTest, WordGapAfterAnEmptyBoxOrATrailingSpaceAddsNothing) {
    letter(".");
    EXPECT_EQ(send_box->text(), "E");
    // The word gap is still to come when the box is emptied; it must look at the box as it is
    // then, or a lone space would appear.
    send_box->setText(QString());  // the operator deleted it by hand
    advance(1.0);
    EXPECT_EQ(send_box->text(), "");

    letter("-");
    EXPECT_EQ(send_box->text(), "T");
    send_box->setText(QStringLiteral("T "));
    advance(1.0);
    EXPECT_EQ(send_box->text(), "T ");
}

TEST_F(PanelTest, TimingBarShowsTheLetterAndRedrawsOnResize) {
    letter(".-");
    // repaint() draws at once, whereas update() would only schedule it, so the geometry read next
    // belongs to this state.
    bar->repaint();
    const BarGeometry& g = panel->bar_view().last_geometry();
    EXPECT_EQ(g.rows.size(), 2u);
    ASSERT_TRUE(g.big.has_value());
    EXPECT_EQ(g.big->text, "A");
    const int before = panel->bar_view().paints();
    win->resize(1200, 300);
    QCoreApplication::processEvents();
    bar->repaint();
    EXPECT_GT(panel->bar_view().paints(), before);
    EXPECT_EQ(panel->bar_view().last_geometry().w, bar->width());

    bar_on = false;
    panel->apply_bar();
    EXPECT_FALSE(bar->isVisible());
    bar_on = true;
    panel->apply_bar();
    EXPECT_TRUE(bar->isVisible());
}

TEST_F(PanelTest, LiveElementGrowsWhileTheKeyIsDown) {
    left_ctrl(true);
    advance(0.1);
    bar->repaint();
    const BarGeometry& g = panel->bar_view().last_geometry();
    ASSERT_TRUE(g.live.has_value());
    // Five ticks of 20 ms put the live element's right edge at the 100 ms mark of the bar's own
    // scale.
    EXPECT_NEAR(g.live->x1, g.x_of(100), 1e-6);
    // While the key is down the pattern shows a block, as the element is not yet known to be a dit
    // or a dah.
    EXPECT_EQ(pattern->text().toStdString(), "\u25AE");
    left_ctrl(false);
}

}  // namespace
