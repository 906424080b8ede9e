// The terminal on a machine whose audio library blocks for ever: JACK's metadata database left
// locked by a process killed inside PortAudio's set-up, so that every Pa_Initialize hangs. The
// window must open and work (typing, offline loopback, keying) and close, and the player must
// fall back to its file back-ends and say why.
//
// The database is laid only in a private /dev/shm: the test runs itself again in a mount
// namespace of its own with a fresh tmpfs there (root only), so nothing else on the machine
// meets the lock. The outer run bounds the inner one and kills it if it hangs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/settings/choice_texts.h"
#include "app/window/player_adapter.h"
#include "app_fixture.h"
#include "pulse_sink.h"
#include "record.h"

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\n";
}

namespace velkor {
namespace {

using namespace std::chrono_literals;

constexpr const char* INSIDE = "VELKOR_STALE_JACK_INSIDE";

using test::run_until;

using Lines = testing::Record;

// The inner run, inside the namespace with the stale database in place.
void window_works_while_the_audio_library_hangs() {
    const std::filesystem::path db = "/dev/shm/jack_db-" + std::to_string(::getuid());
    ASSERT_TRUE(std::filesystem::exists(db / "__db.001")) << "the stale database is not in place";
    test::ensure_qapp();
    test::TempAppFolder folder;
    QWidget root;
    AnsweringMessageBoxes boxes(true, false);
    Lines lines;
    AppDeps deps;
    deps.boxes = &boxes;                                // real timers
    PlayerOptions options = PlayerOptions::defaults();  // the real PortAudio stream
    options.log = lines.sink();
    deps.player = make_player(std::move(options));
    App app(&root, std::move(deps));
    root.show();

    // Typing and the offline loopback.
    app.rx_settings().wpm_spin()->set_text_value("40");
    app.send_row().box()->setText(QStringLiteral("e e"));
    QTest::keyClick(app.send_row().box(), Qt::Key_Return);
    EXPECT_TRUE(app.net().view()->toPlainText().contains(QStringLiteral("sent  ME: E E")));
    EXPECT_TRUE(
        run_until([&] { return app.send_row().clear_button()->text() == QLatin1String("CLEAR"); }, 30000))
        << "the looped-back message did not finish playing";
    ASSERT_EQ(app.net().messages().size(), 1u);
    EXPECT_EQ(app.net().messages()[0].text, "E E");

    // Keying on the mouse pad: the sidetone calls reach the player whatever state its device is in.
    app.tx_settings().key_box()->set_value(std::string(KEY_MOUSE));
    app.settings_changed();
    QTest::mousePress(app.key_row().pad(), Qt::LeftButton);
    QTest::qWait(60);
    QTest::mouseRelease(app.key_row().pad(), Qt::LeftButton);
    EXPECT_TRUE(run_until([&] { return app.send_row().box()->text().startsWith(QLatin1String("E")); }, 5000))
        << app.send_row().box()->text().toStdString();

    // The player gave up on the device, said why, and the window shows it.
    const std::string want =
        "[PLAYER] PortAudio sidetone unavailable: TimeoutError('the audio device did not open within 4000 "
        "ms')";
    EXPECT_TRUE(run_until(
        [&] {
            for (const auto& l : lines.items())
                if (l == want) return true;
            return false;
        },
        20000))
        << want;
    QLabel* side = app.key_row().sidetone_label();
    EXPECT_TRUE(
        run_until([&] { return side->text() == QLatin1String("Sidetone: none (no sound device)"); }, 2000))
        << side->text().toStdString();
    app.close();
}

TEST(StaleJackDatabase, WindowOpensAndWorksAndTheAudioFallsBack) {
    if (std::getenv(INSIDE)) {
        window_works_while_the_audio_library_hangs();
        return;
    }
    if (::geteuid() != 0) GTEST_SKIP() << "a private /dev/shm needs root (a mount namespace)";
    if (!testing::on_path("unshare")) GTEST_SKIP() << "unshare is not installed";

    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string filter = "--gtest_filter=StaleJackDatabase.WindowOpensAndWorksAndTheAudioFallsBack";
    const std::string script =
        "mount -t tmpfs -o size=16m velkor_shm /dev/shm || exit 90\n"
        "db=/dev/shm/jack_db-$(id -u)\n"
        "mkdir \"$db\" && cp \"$VELKOR_STALE_DB\"/* \"$db\"/ && chmod u+w \"$db\"/* || exit 91\n"
        "exec \"$0\" \"$1\"\n";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        ::setenv(INSIDE, "1", 1);
        ::setenv("VELKOR_STALE_DB", VELKOR_STALE_DB, 1);
        ::setenv("JACK_NO_START_SERVER", "1", 1);
        ::unsetenv("ALSA_CONFIG_PATH");  // the machine's own audio configuration
        ::execlp("unshare", "unshare", "--mount", "--propagation", "private", "sh", "-c", script.c_str(),
                 self.c_str(), filter.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    // Well beyond the window's own waits; a run that hangs is killed with its whole group, and
    // the private /dev/shm goes with the namespace.
    const auto until = std::chrono::steady_clock::now() + 100s;
    int status = 0;
    pid_t got = 0;
    while ((got = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(50ms);
    if (got == 0) {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "the terminal did not open, work and close while the audio library hung";
    }
    ASSERT_TRUE(WIFEXITED(status)) << "the inner run died by signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) == 90) GTEST_SKIP() << "no private /dev/shm can be mounted here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the inner run failed (its output is above)";
}

}  // namespace
}  // namespace velkor
