// Keying in the terminal window itself: the App with a fake player and timers on a test clock,
// key events delivered through the window as the window system would deliver them.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWindow>
#include <filesystem>
#include <fstream>

#include "app/keying/key_codes.h"
#include "app/keying/keying_controller.h"
#include "app/settings/choice_texts.h"
#include "tests/app/app_fixture.h"

using namespace velkor;
using namespace velkor::test;
namespace n = velkor::native;

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\n";
}

namespace {

// Window tests run on the offscreen platform unless told otherwise (before any application).
const bool kOffscreen = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    return true;
}();

class AppKeying : public ::testing::Test {
protected:
    void SetUp() override {
        app = &h.build();
        h.root->show();
        h.root->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(h.root.get()));
        app->send_row().box()->setFocus();
    }

    void left_ctrl(bool press) {
        QKeyEvent ev(press ? QEvent::KeyPress : QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier,
                     n::XKB_CONTROL_L, n::XK_Control_L, 0);
        QCoreApplication::sendEvent(h.root->windowHandle(), &ev);
    }
    void letter(const char* pattern) {
        for (const char* c = pattern; *c; ++c) {
            left_ctrl(true);
            h.run(*c == '.' ? 80 : 240);
            left_ctrl(false);
            h.run(80);
        }
        h.run(200);
    }
    void choose_key(std::string_view mode) {
        app->tx_settings().key_box()->set_value(std::string(mode));
        app->settings_changed();
    }

    std::string read_config() const {
        std::ifstream f(h.folder.config());
        return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    }

    AppHarness h;
    App* app = nullptr;
};

TEST_F(AppKeying, KeyedCqLandsInTheSendBoxAndSendGoesOut) {
    ASSERT_TRUE(app->key_row().vail_hint()->isVisible());
    letter("-.-.");
    letter("--.-");
    h.run(1000);
    EXPECT_EQ(app->send_row().box()->text(), "CQ ");
    EXPECT_EQ(app->key_row().speed_label()->text().toStdString(), "Your speed ~15 WPM");
    EXPECT_EQ(app->key_row().lamp()->color(), QColor("#555555"));

    app->send_row().send_button()->click();
    EXPECT_EQ(app->send_row().box()->text(), "");
    h.run(400);  // offline: the piece comes back as a looped-back message
    ASSERT_FALSE(h.player->played.empty());
    EXPECT_EQ(h.player->played.back().text, "CQ");
    EXPECT_EQ(h.player->played.back().tag, AudioTag::tx);
}

TEST_F(AppKeying, ClearForgetsThePartLetterButNotTheSpeed) {
    // Keyed slowly: the speed estimate moves away from the stored 15 WPM.
    for (int i = 0; i < 7; ++i) {
        left_ctrl(true);
        h.run(140);
        left_ctrl(false);
        h.run(140);
    }
    left_ctrl(true);
    h.run(140);
    left_ctrl(false);
    h.run(20);
    const double dit = app->decoder().dit();
    EXPECT_GT(dit, 0.1);
    ASSERT_FALSE(app->decoder().elems().empty());
    app->send_row().clear_button()->click();
    EXPECT_EQ(app->decoder().elems(), "");
    h.run(2000);
    EXPECT_EQ(app->send_row().box()->text(), "");
    // A settings change, a new WPM included, writes the gap factors but never the speed.
    app->rx_settings().wpm_spin()->set_text_value("30");
    app->settings_changed();
    EXPECT_DOUBLE_EQ(app->decoder().dit(), dit);
}

TEST_F(AppKeying, MouseModeShowsThePadAndKeepsTheFocusInTheSendBox) {
    choose_key(KEY_MOUSE);
    EXPECT_FALSE(app->key_row().vail_hint()->isVisible());
    EXPECT_TRUE(app->key_row().pad()->isVisible());
    EXPECT_TRUE(app->key_row().sidetone_label()->isVisible());
    EXPECT_EQ(app->key_row().pad()->text().toStdString(), "MOUSE KEY PAD - hold the left button here to key");
    QTest::mousePress(app->key_row().pad(), Qt::LeftButton);
    EXPECT_EQ(h.player->side_ons, 1);
    h.run(80);
    QTest::mouseRelease(app->key_row().pad(), Qt::LeftButton);
    EXPECT_EQ(h.player->side_offs, 1);
    EXPECT_TRUE(app->send_row().box()->hasFocus());
    h.run(300);
    EXPECT_EQ(app->send_row().box()->text(), "E");

    // Left Ctrl keys nothing outside Vail mode.
    left_ctrl(true);
    h.run(80);
    left_ctrl(false);
    h.run(1000);
    EXPECT_EQ(app->send_row().box()->text(), "E ");
}

TEST_F(AppKeying, SpacebarPadTakesTheFocusOnAClickAndTurnsGreen) {
    choose_key(KEY_SPACE);
    QTest::mouseClick(app->key_row().pad(), Qt::LeftButton);
    EXPECT_TRUE(app->key_row().pad()->hasFocus());
    EXPECT_EQ(app->key_row().keying().pad().background(), "#cfe8cf");
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, n::XKB_SPACE, n::XK_space, 0,
                   QStringLiteral(" "));
    QCoreApplication::sendEvent(h.root->windowHandle(), &down);
    h.run(240);
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, n::XKB_SPACE, n::XK_space, 0,
                 QStringLiteral(" "));
    QCoreApplication::sendEvent(h.root->windowHandle(), &up);
    h.run(300);
    EXPECT_EQ(h.player->side_ons, 1);
    EXPECT_EQ(app->send_row().box()->text(), "T");
    app->send_row().box()->setFocus();
    EXPECT_EQ(app->key_row().keying().pad().background(), "#e6e6e6");
}

// A hurried sender at 15 WPM: letter gaps of 180 ms (2.25 dits) and word gaps of 400 ms (5 dits).
// The fixed factor runs each word's letters together and misses the word gap; with "Auto" ticked the
// decoder ends letters and words on the sender's own spacing, keyed with Left Ctrl or the space bar.
struct HurriedCase {
    const char* name;
    std::string_view key_mode;
    bool auto_gap;
    const char* sent;
};

void PrintTo(const HurriedCase& c, std::ostream* os) {
    *os << c.name;
}

class AppKeyingHurried : public AppKeying, public ::testing::WithParamInterface<HurriedCase> {
protected:
    void key(bool down) {
        if (GetParam().key_mode == KEY_VAIL) return left_ctrl(down);
        QKeyEvent ev(down ? QEvent::KeyPress : QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier,
                     n::XKB_SPACE, n::XK_space, 0, QStringLiteral(" "));
        QCoreApplication::sendEvent(h.root->windowHandle(), &ev);
    }
    void word(std::initializer_list<const char*> letters) {
        bool first = true;
        for (const char* p : letters) {
            if (!first) h.run(180 - 80);  // the element gap already ran
            first = false;
            for (const char* c = p; *c; ++c) {
                key(true);
                h.run(*c == '.' ? 80 : 240);
                key(false);
                h.run(80);
            }
        }
    }
};

TEST_P(AppKeyingHurried, SendBoxGetsTheSpacingTheGapModeReads) {
    const auto& c = GetParam();
    choose_key(c.key_mode);
    if (c.auto_gap) app->tx_settings().gap_auto_box()->click();
    if (c.key_mode == KEY_SPACE) QTest::mouseClick(app->key_row().pad(), Qt::LeftButton);
    EXPECT_EQ(app->decoder().tuning().auto_gap, c.auto_gap);
    EXPECT_EQ(app->tx_settings().gap_spin()->isEnabled(), !c.auto_gap);
    word({"-.-.", "--.-"});
    h.run(400 - 80);
    word({"-.-.", "--.-"});
    h.run(2000);
    EXPECT_EQ(app->send_row().box()->text().toStdString(), c.sent);
    // As in the other spacebar test, the focus goes back to the send box before tear-down.
    app->send_row().box()->setFocus();
}

INSTANTIATE_TEST_SUITE_P(Modes, AppKeyingHurried,
                         ::testing::Values(HurriedCase{"VailFixed", KEY_VAIL, false, "[-.-.--.-][-.-.--.-] "},
                                           HurriedCase{"VailAuto", KEY_VAIL, true, "CQ CQ "},
                                           HurriedCase{"SpacebarFixed", KEY_SPACE, false,
                                                       "[-.-.--.-][-.-.--.-] "},
                                           HurriedCase{"SpacebarAuto", KEY_SPACE, true, "CQ CQ "}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppKeying, TimingBarFollowsItsCheckBox) {
    EXPECT_TRUE(app->key_row().bar()->isVisible());
    app->tx_settings().bar_box()->setChecked(false);  // toggling applies the settings
    EXPECT_FALSE(app->key_row().bar()->isVisible());
    letter(".-");
    EXPECT_EQ(app->key_row().keying().straight_key().bar_letter(), "A");  // collected while hidden
    app->tx_settings().bar_box()->setChecked(true);
    EXPECT_TRUE(app->key_row().bar()->isVisible());
    app->key_row().bar()->repaint();
    ASSERT_TRUE(app->key_row().keying().bar_view().last_geometry().big.has_value());
    EXPECT_EQ(app->key_row().keying().bar_view().last_geometry().big->text, "A");
}

TEST_F(AppKeying, ButtonsAndCheckBoxesLeaveAFocusedKeyPadItsFocus) {
    choose_key(KEY_SPACE);
    QLabel* pad = app->key_row().pad();
    QTest::mouseClick(pad, Qt::LeftButton);
    ASSERT_TRUE(pad->hasFocus());
    // Each check box is clicked twice so that the settings end as they began.
    const std::pair<const char*, QWidget*> clicks[] = {
        {"SEND", app->send_row().send_button()},          {"CLEAR", app->send_row().clear_button()},
        {"STOP AUDIO", app->send_row().stop_button()},    {"Timing bar", app->tx_settings().bar_box()},
        {"Timing bar", app->tx_settings().bar_box()},     {"Debug prints", app->tx_settings().debug_box()},
        {"Debug prints", app->tx_settings().debug_box()},
    };
    for (const auto& [name, w] : clicks) {
        QTest::mouseClick(w, Qt::LeftButton);
        EXPECT_TRUE(pad->hasFocus()) << name;
    }
    // Spacebar keying goes on after SEND.
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, n::XKB_SPACE, n::XK_space, 0,
                   QStringLiteral(" "));
    QCoreApplication::sendEvent(h.root->windowHandle(), &down);
    h.run(240);
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, n::XKB_SPACE, n::XK_space, 0,
                 QStringLiteral(" "));
    QCoreApplication::sendEvent(h.root->windowHandle(), &up);
    h.run(300);
    EXPECT_EQ(app->send_row().box()->text(), "T");
}

// The paddle modes: Left Ctrl the dit paddle, Right Ctrl the dah paddle, through the window's key
// handling into the keyer (a fake on the test clock, the real state machine inside).
class AppPaddles : public AppKeying {
protected:
    void SetUp() override {
        AppKeying::SetUp();
        choose_key(KEY_PADDLE_B);
    }
    void ctrl(bool right, bool press, bool auto_repeat = false) {
        QKeyEvent ev(press ? QEvent::KeyPress : QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier,
                     right ? n::XKB_CONTROL_R : n::XKB_CONTROL_L, right ? n::XK_Control_R : n::XK_Control_L,
                     0, QString(), auto_repeat);
        QCoreApplication::sendEvent(h.root->windowHandle(), &ev);
    }
    void shift(bool press) {
        QKeyEvent ev(press ? QEvent::KeyPress : QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier, 50, 0xffe1,
                     0);
        QCoreApplication::sendEvent(h.root->windowHandle(), &ev);
    }
    // The moves the keyer was given: "d" dit paddle, "D" dah paddle, "+" pressed, "-" released.
    std::string moves() const {
        std::string s;
        for (const auto& m : h.paddles->moves) {
            if (!s.empty()) s += ' ';
            s += m.paddle == Paddle::Dit ? 'd' : 'D';
            s += m.down ? '+' : '-';
        }
        return s;
    }
    std::string box() const { return app->send_row().box()->text().toStdString(); }
};

TEST_F(AppKeying, ThePaddleModesFollowTheStraightKeyModesAndShowTheKeyerRow) {
    ChoiceBox* box = app->tx_settings().key_box();
    std::vector<std::string> items;
    for (int i = 0; i < box->count(); ++i) items.push_back(box->itemText(i).toStdString());
    EXPECT_EQ(items, (std::vector<std::string>{"Vail (Left Ctrl)", "Spacebar", "Mouse",
                                               "Vail paddles (Iambic B)", "Vail paddles (Iambic A)",
                                               "Vail paddles (Ultimatic)", "Vail paddles (Bug)"}));
    EXPECT_FALSE(app->tx_settings().keyer_row()->isVisible());
    for (const auto mode : {KEY_PADDLE_B, KEY_PADDLE_A, KEY_PADDLE_ULTIMATIC, KEY_PADDLE_BUG}) {
        choose_key(mode);
        EXPECT_TRUE(app->tx_settings().keyer_row()->isVisible()) << mode;
        EXPECT_TRUE(app->key_row().vail_hint()->isVisible()) << mode;
        EXPECT_FALSE(app->key_row().pad()->isVisible()) << mode;
        h.run(20);
        EXPECT_EQ(app->key_row().speed_label()->text().toStdString(), "Keyer 20 WPM");
    }
    app->tx_settings().keyer_wpm_spin()->set_text_value("32");
    app->settings_changed();
    h.run(20);
    EXPECT_EQ(app->key_row().speed_label()->text().toStdString(), "Keyer 32 WPM");
    choose_key(KEY_MOUSE);
    EXPECT_FALSE(app->tx_settings().keyer_row()->isVisible());
    choose_key(KEY_VAIL);
    EXPECT_FALSE(app->tx_settings().keyer_row()->isVisible());
}

TEST_F(AppPaddles, LeftCtrlIsTheDitPaddleAndRightCtrlTheDahPaddle) {
    ctrl(false, true);
    h.run(30);
    ctrl(false, false);
    h.run(1000);
    EXPECT_EQ(moves(), "d+ d-");
    EXPECT_EQ(box(), "E ");
    ctrl(true, true);
    h.run(30);
    ctrl(true, false);
    h.run(1000);
    EXPECT_EQ(moves(), "d+ d- D+ D-");
    EXPECT_EQ(box(), "E T ");
    // The times the moves were made at, on the keying clock.
    ASSERT_EQ(h.paddles->moves.size(), 4u);
    EXPECT_NEAR(h.paddles->moves[1].t - h.paddles->moves[0].t, 0.030, 1e-9);
    // The timing bar got the keyer's element: exactly one dah of 20 WPM.
    const auto& rows = app->key_row().keying().straight_key().bar_elements();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].element, "-");
    EXPECT_NEAR(rows[0].duration_ms, 180.0, 1e-6);
}

TEST_F(AppPaddles, AutoRepeatOfAHeldPaddleIsIgnored) {
    ctrl(false, true);
    for (int i = 0; i < 4; ++i) {
        h.run(10);
        ctrl(false, true, true);  // flagged by the toolkit
    }
    // Reported as release-and-press pairs, as some window systems do.
    ctrl(false, false);
    ctrl(false, true);
    h.run(5);
    ctrl(false, false);
    h.run(1000);
    EXPECT_EQ(moves(), "d+ d-");
    EXPECT_EQ(box(), "E ");
}

TEST_F(AppPaddles, AnotherKeyDuringAnElementSpoilsNothing) {
    ctrl(true, true);
    h.run(20);
    shift(true);
    shift(false);
    h.run(10);
    ctrl(true, false);
    h.run(1000);
    EXPECT_EQ(moves(), "D+ D-");
    EXPECT_EQ(box(), "T ");
    EXPECT_EQ(app->decoder().last_up().has_value(), true);
}

TEST_F(AppPaddles, ASqueezeReachesTheKeyerInTheOrderPressedAndDecodesAsOneLetter) {
    // Dah first, the dit paddle 10 ms later, both let go in the second dah (20 WPM: 360..540 ms):
    // mode B adds the dit.
    ctrl(true, true);
    h.run(10);
    ctrl(false, true);
    h.run(390);
    ctrl(true, false);
    h.run(1);
    ctrl(false, false);
    h.run(1500);
    EXPECT_EQ(moves(), "D+ d+ D- d-");
    EXPECT_EQ(box(), "C ");
}

TEST_F(AppPaddles, SwappedTheLeftKeyIsTheDahPaddle) {
    app->tx_settings().swap_box()->click();
    ctrl(false, true);
    h.run(30);
    ctrl(false, false);
    h.run(1000);
    EXPECT_EQ(moves(), "D+ D-");
    EXPECT_EQ(box(), "T ");
    EXPECT_NE(read_config().find("\"paddle_swap\": true"), std::string::npos);
}

TEST_F(AppPaddles, TheDecoderStartsAtTheKeyersSpeedSoThatAFastKeyerIsRead) {
    // From the stored 15 WPM a 40 WPM dah (90 ms) is below the threshold (160 ms): every element
    // would be a dit and the decoder would never learn.
    EXPECT_DOUBLE_EQ(app->decoder().wpm(), 20.0);
    app->tx_settings().keyer_wpm_spin()->set_text_value("40");
    app->settings_changed();
    EXPECT_DOUBLE_EQ(app->decoder().wpm(), 40.0);
    ctrl(true, true);
    h.run(5);
    ctrl(false, true);
    h.run(200);
    ctrl(true, false);
    h.run(1);
    ctrl(false, false);
    h.run(1000);
    EXPECT_EQ(box(), "C ");
    // Another settings change with the same speed leaves what the decoder learnt.
    const double learnt = app->decoder().dit();
    app->settings_changed();
    EXPECT_DOUBLE_EQ(app->decoder().dit(), learnt);
}

TEST_F(AppPaddles, NoLetterEndsWhileTheKeyerIsStillFormingIt) {
    // A keyer at 40 WPM (gaps of 30 ms inside the letter) whose reports arrive 80 ms late, as a
    // deep stream's might: a letter limit of 75 ms passes before each next element is seen.
    app->tx_settings().keyer_wpm_spin()->set_text_value("40");
    app->settings_changed();
    h.paddles->delay = 0.080;
    ctrl(true, true);
    h.run(5);
    ctrl(false, true);
    h.run(200);
    ctrl(true, false);
    ctrl(false, false);
    h.run(1500);
    EXPECT_EQ(box(), "C ");
}

TEST(AppKeyingStoredSpeed, AHugeStoredSpeedShowsABoundedSpeedAfterABounce) {
    AppHarness h;
    std::filesystem::create_directories(h.folder.config().parent_path());
    std::ofstream(h.folder.config()) << "{\"wpm\": 1e300}";
    App& app = h.build();
    EXPECT_GT(app.decoder().wpm(), 1e299);  // used unclamped at start-up
    // A bounce ends no element but counts as a key-up: the speed label appears.
    app.decoder().key_down(1.0);
    app.decoder().key_up(1.001);
    h.run(20);
    EXPECT_EQ(app.key_row().speed_label()->text().toStdString(), "Your speed ~999 WPM");
}

}  // namespace
