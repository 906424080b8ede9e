// The keying panel over the terminal's real paddle keyer: the stream's mixer driven block by block
// through a device the test pumps, or the keyer thread, on one clock the test holds. What the
// keyer forms is read where the operator sees it, in the send box.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/keying/keying_controller.h"
#include "app/settings/choice_texts.h"
#include "audio/paddle_keying.h"
#include "audio/tone_mixer.h"
#include "eventually.h"
#include "manual_device.h"
#include "tests/app/keying/keying_rig.h"

using namespace velkor;
namespace n = velkor::native;

namespace {

using namespace std::chrono_literals;

// The clock the panel, the mixer's reports and the keyer thread all read.
std::atomic<double> rig_now{0};
double rig_clock() {
    return rig_now.load();
}

// The panel at 20 WPM (dit 60 ms) over the real PaddleKeying. With a stream, its mixer computes
// the blocks that the held clock says are due whenever the clock moves, until the test stops
// them (the device is gone); without one, the keyer thread keys.
class PaddlesRig : public ::testing::Test, protected velkor::testing::KeyingRig {
protected:
    void build(bool stream) {
        ASSERT_NE(QCoreApplication::instance(), nullptr);
        rig_now = 500.0;
        if (stream) {
            mixer = std::make_shared<ToneMixer>();
            mixer->set_clock(&rig_clock);
            device.start(*mixer);
            pumped_from = rig_now.load();
        }
        keying =
            std::make_unique<PaddleKeying>([this] { return mixer; }, std::function<void()>{}, &rig_clock);
        KeyingController::Parts p = make_window();
        p.key_input = [this] { return key_input_of(mode); };
        p.keyer_wpm = [] { return 20.0; };
        p.paddle_swap = [] { return false; };
        p.now = [] { return rig_now.load(); };
        p.paddle_keyer = keying.get();
        p.window_system = WindowSystem::X11;  // the key events carry X11 codes
        start(std::move(p));
        ASSERT_TRUE(QTest::qWaitForWindowActive(win.get()));
        send_box->setFocus();
        QCoreApplication::processEvents();
    }

    void TearDown() override { reset(); }

    // Everything built goes, the panel first; the next build starts afresh.
    void reset() {
        stop();
        keying.reset();
        device.close();
        mixer.reset();
        playing = true;
        pumped = 0;
    }

    void set_mode(std::string_view m) {
        mode = std::string(m);
        panel->apply_key_mode();
    }

    // Left Ctrl is the dit paddle, Right Ctrl the dah paddle (and Left Ctrl the Vail key).
    void ctrl(bool right, bool press) {
        QKeyEvent ev(press ? QEvent::KeyPress : QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier,
                     right ? n::XKB_CONTROL_R : n::XKB_CONTROL_L, right ? n::XK_Control_R : n::XK_Control_L,
                     0);
        QCoreApplication::sendEvent(win->windowHandle(), &ev);
    }

    // The window's 20 ms beat for s seconds; the stream, while it plays, computes its blocks first.
    void advance(double s) {
        const double end = rig_now.load() + s;
        while (rig_now.load() + 0.02 <= end + 1e-9) {
            rig_now = rig_now.load() + 0.02;
            pump();
            panel->tick();
        }
        rig_now = end;
        pump();
    }
    void pump() {
        if (!mixer || !playing) return;
        const auto due = static_cast<std::uint64_t>((rig_now.load() - pumped_from) * ToneMixer::RATE /
                                                    velkor::testing::ManualDevice::FRAMES);
        if (due > pumped) device.pump(due - pumped);
        pumped = std::max(pumped, due);
    }
    // Past what has been keyed so far; the keyer thread runs on its own, so the test waits until
    // it has formed all of it before letters and words may end.
    void settle() {
        advance(0.5);
        EXPECT_TRUE(velkor::eventually([&] { return !keying->busy(); })) << "the keyer is still busy";
        advance(1.0);
    }
    std::string box() const { return send_box->text().toStdString(); }

    std::string mode{KEY_PADDLE_B};
    std::shared_ptr<ToneMixer> mixer;
    velkor::testing::ManualDevice device;
    bool playing = true;
    double pumped_from = 0;
    std::uint64_t pumped = 0;
    std::unique_ptr<PaddleKeying> keying;
};

// The stream stops computing blocks while the keyer's dah is down, just after a whole dit: the
// dah is lost with the stream, the dit's letter still reaches the send box, and the next letter
// is keyed in the mode chosen then, the paddles on the keyer thread.
TEST_F(PaddlesRig, AStreamThatStopsMidElementHoldsNoLetterAndThePaddlesGoToTheThread) {
    for (const std::string_view after : {KEY_PADDLE_B, KEY_VAIL}) {
        SCOPED_TRACE(std::string(after));
        build(true);
        ctrl(false, true);
        advance(0.02);
        ctrl(false, false);
        advance(0.06);
        ctrl(true, true);  // in the dit's space: the dah follows it
        advance(0.06);
        ASSERT_TRUE(keying->on_stream());
        ASSERT_TRUE(panel->straight_key().is_down()) << "the dah has not started";
        playing = false;  // the device is gone
        ctrl(true, false);
        set_mode(after);
        advance(1.5);
        EXPECT_EQ(box(), "E ");
        EXPECT_FALSE(panel->straight_key().is_down());

        // A T: a dah paddle tap on the keyer thread, or Left Ctrl held as a straight key.
        ctrl(after == KEY_VAIL ? false : true, true);
        advance(after == KEY_VAIL ? 0.2 : 0.03);
        ctrl(after == KEY_VAIL ? false : true, false);
        settle();
        EXPECT_EQ(box(), "E T ");
        EXPECT_FALSE(keying->on_stream());
        reset();
    }
}

// The dit paddle is held as the key mode changes (to the straight key and back, or to another
// paddle mode, let go only there): the change lets go of it in the keyer, so nothing more is keyed
// by itself, and the next real press keys.
TEST_F(PaddlesRig, ChangingTheKeyModeLetsGoOfAHeldPaddle) {
    struct Case {
        bool stream;
        std::string_view via;
    };
    for (const Case c :
         {Case{true, KEY_VAIL}, Case{false, KEY_VAIL}, Case{true, KEY_PADDLE_A}, Case{false, KEY_PADDLE_A}}) {
        SCOPED_TRACE(std::string(c.stream ? "stream, " : "thread, ") + std::string(c.via));
        build(c.stream);
        ctrl(false, true);
        advance(0.03);
        set_mode(c.via);
        settle();
        EXPECT_EQ(box(), "E ");  // the dit under way when the mode changed, and no more
        ctrl(false, false);
        advance(1.0);
        EXPECT_EQ(box(), "E ");

        set_mode(KEY_PADDLE_B);
        advance(0.5);
        settle();
        EXPECT_EQ(box(), "E ") << "a paddle let go in another mode still keyed";

        ctrl(false, true);
        advance(0.03);
        ctrl(false, false);
        settle();
        EXPECT_EQ(box(), "E E ") << "the first press after the change was lost";
        reset();
    }
}

}  // namespace
