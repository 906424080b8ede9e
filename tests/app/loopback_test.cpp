// End to end with the real parts: the audio module's player (on the platform's file back-end:
// the sound device itself is the audio module's to test), the toolkit's timers and its event
// loop. A typed message goes out offline, is logged as sent, loops back and plays, and the send
// ends when the player reports the playback finished from its worker thread.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/settings/choice_texts.h"
#include "app/window/player_adapter.h"
#include "app_fixture.h"

namespace velkor {
namespace {

using test::run_until;

TEST(Loopback, TypedMessageIsLoggedLoopsBackAndPlaysInEveryMode) {
    test::ensure_qapp();
    test::TempAppFolder folder;
    for (std::string_view mode : RX_MODES) {
        QWidget root;
        AnsweringMessageBoxes boxes(true, false);
        AppDeps deps;
        deps.boxes = &boxes;  // real timers
        PlayerOptions options = PlayerOptions::defaults();
        options.open_stream = nullptr;
        deps.player = make_player(std::move(options));
        App app(&root, std::move(deps));
        root.show();
        const int i = app.rx_settings().mode_box()->findText(
            QString::fromUtf8(mode.data(), static_cast<int>(mode.size())));
        app.rx_settings().mode_box()->setCurrentIndex(i);
        app.rx_settings().wpm_spin()->set_text_value("40");
        app.send_row().box()->setText(QStringLiteral("e e"));
        QTest::keyClick(app.send_row().box(), Qt::Key_Return);
        EXPECT_EQ(app.send_row().clear_button()->text(), QStringLiteral("BREAK")) << mode;
        EXPECT_TRUE(app.net().view()->toPlainText().contains(QStringLiteral("sent  ME: E E"))) << mode;
        // The send ends once the looped-back piece has been played (at once in Text mode).
        EXPECT_TRUE(
            run_until([&] { return app.send_row().clear_button()->text() == QLatin1String("CLEAR"); }, 20000))
            << mode;
        ASSERT_EQ(app.net().messages().size(), 1u) << mode;
        EXPECT_EQ(app.net().messages()[0].sender, "ME");
        EXPECT_EQ(app.net().messages()[0].text, "E E");
        // Revealed at once (Text, Both), after the playback (after RX), or still hidden (on click).
        EXPECT_TRUE(run_until([&] { return app.net().messages()[0].revealed == (mode != RX_CLICK); }, 2000))
            << mode;
        EXPECT_TRUE(app.net().view()->toPlainText().contains(QStringLiteral("   (loopback)"))) << mode;
        app.close();
    }
}

}  // namespace
}  // namespace velkor
