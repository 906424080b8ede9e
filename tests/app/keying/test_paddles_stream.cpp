// The window keyed with paddles through the real stream, into a sound card paced like a real one
// (a private PulseAudio null sink, recorded): one squeezed letter lands in the send box and its
// elements are in the played sound. Counts and order, never timings.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QWindow>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/keying/key_codes.h"
#include "app/settings/choice_texts.h"
#include "app/window/player_adapter.h"
#include "app_fixture.h"
#include "pulse_sink.h"

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\n";
}

namespace velkor {
namespace {

namespace n = velkor::native;

using test::run_until;

// Tone bursts in a recording: runs of sound apart by at least `gap` samples of near silence.
std::vector<std::size_t> bursts(const std::vector<std::int16_t>& s, std::size_t gap) {
    std::vector<std::size_t> lengths;
    std::size_t start = 0, last = 0;
    bool in = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (std::abs(int(s[i])) < 200) continue;
        if (in && i - last > gap) {
            lengths.push_back(last - start + 1);
            in = false;
        }
        if (!in) start = i;
        in = true;
        last = i;
    }
    if (in) lengths.push_back(last - start + 1);
    return lengths;
}

TEST(PaddlesOnTheStream, ASqueezedLetterIsDecodedAndSounded) {
    if (!testing::PulseNullSink::available())
        GTEST_SKIP() << "pulseaudio, pulseaudio-utils or libasound2-plugins missing (scripts/setup.sh)";
    testing::PulseNullSink sink;
    ASSERT_TRUE(sink.started()) << sink.log();

    test::ensure_qapp();
    test::TempAppFolder folder;
    QWidget root;
    AnsweringMessageBoxes boxes(true, false);
    AppDeps deps;
    deps.boxes = &boxes;  // real timers, the real clock, the real paddle keying
    PlayerOptions options = PlayerOptions::defaults();
    options.log = [](const std::string&) {};
    deps.player = make_player(std::move(options));
    deps.window_system = WindowSystem::X11;
    App app(&root, std::move(deps));
    root.show();
    root.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&root));
    ASSERT_TRUE(run_until([&] { return app.player().live_mixer() != nullptr; }, 20000))
        << app.player().sidetone_backend();

    // 10 WPM: dah 0-360 ms, dit 480-600, dah 720-1080; both paddles let go in that dah, so
    // mode B adds the dit at 1200-1320. Letting go anywhere from 720 to 1200 ms gives the same.
    app.tx_settings().key_box()->set_value(std::string(KEY_PADDLE_B));
    app.tx_settings().keyer_wpm_spin()->set_text_value("10");
    app.settings_changed();
    sink.start_recording();
    ASSERT_TRUE(run_until([&] { return sink.recorded() > 0; }, 10000));
    auto ctrl = [&](bool right, bool press) {
        QKeyEvent ev(press ? QEvent::KeyPress : QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier,
                     right ? n::XKB_CONTROL_R : n::XKB_CONTROL_L, right ? n::XK_Control_R : n::XK_Control_L,
                     0);
        QCoreApplication::sendEvent(root.windowHandle(), &ev);
    };
    QElapsedTimer held;
    held.start();
    ctrl(true, true);
    QTest::qWait(20);
    ctrl(false, true);
    while (held.elapsed() < 900) QTest::qWait(5);
    const qint64 let_go = held.elapsed();
    ctrl(true, false);
    ctrl(false, false);

    EXPECT_TRUE(run_until([&] { return app.send_row().box()->text().startsWith(QLatin1String("C")); }, 10000))
        << app.send_row().box()->text().toStdString() << " (let go after " << let_go << " ms)";
    QTest::qWait(300);  // the last element reaches the recording
    sink.stop_recording();
    EXPECT_EQ(app.key_row().speed_label()->text().toStdString(), "Keyer 10 WPM");
    app.close();

    // Four tones, long short long short, apart by the keyer's spaces (120 ms = 5292 samples).
    const auto b = bursts(sink.samples(), 2000);
    ASSERT_EQ(b.size(), 4u) << "let go after " << let_go << " ms";
    EXPECT_GT(b[0], 2 * b[1]);
    EXPECT_GT(b[2], 2 * b[3]);
}

}  // namespace
}  // namespace velkor
