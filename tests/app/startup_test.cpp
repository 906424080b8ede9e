// Start-up footing: the app folder and its write test, the log with its rotation and stamps, the
// single-instance lock and the icon file.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QIcon>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "app/system/app_dir.h"
#include "app/system/log_session.h"
#include "app/system/log_writer.h"
#include "app/system/single_instance.h"
#include "app/window/icon.h"
#include "app/window/main_window.h"
#include "app/window/terminal.h"
#include "app_fixture.h"

namespace velkor {
namespace {

namespace fs = std::filesystem;

std::string read_bytes(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The lines of a log file split into (stamp, body); the stamp must read
// "YYYY-MM-DD HH:MM:SS  " and every line must end in a line feed.
std::vector<std::string> stamped_bodies(const std::string& text) {
    std::vector<std::string> bodies;
    // A "d" stands for any digit and all other characters for themselves, the two spaces at the
    // end included.
    const std::string form = "dddd-dd-dd dd:dd:dd  ";
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t nl = text.find('\n', start);
        EXPECT_NE(nl, std::string::npos) << "unterminated line";
        // Without the break, the addition at the end of the loop would wrap round to 0 and the
        // same text would be read for ever.
        if (nl == std::string::npos) break;
        const std::string line = text.substr(start, nl - start);
        // The length is checked first, and the loop stops at the first mismatch, so a line shorter
        // than the stamp is never read past its end.
        bool ok = line.size() >= form.size();
        for (std::size_t i = 0; ok && i < form.size(); ++i)
            ok = form[i] == 'd' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0 : line[i] == form[i];
        EXPECT_TRUE(ok) << "not stamped: " << line;
        // A line without a stamp is kept whole, so the number of lines stays right and the
        // caller's comparison shows the text in question.
        bodies.push_back(ok ? line.substr(form.size()) : line);
        start = nl + 1;
    }
    return bodies;
}

// Gives a test its own folder and points APPDATA into it, so the legacy folder is found below the
// test's folder and not among the user's own files.
class Folder : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("velkor_startup_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        // The value is copied into a string because the pointer from getenv may no longer hold
        // once setenv has changed the variable.
        if (const char* a = std::getenv("APPDATA")) old_appdata = a;
        setenv("APPDATA", (dir / "appdata").c_str(), 1);
    }
    void TearDown() override {
        // A variable that was not set before is removed again and not left empty, so later tests
        // in this process find the environment as it was.
        if (old_appdata)
            setenv("APPDATA", old_appdata->c_str(), 1);
        else
            unsetenv("APPDATA");
        fs::remove_all(dir);
    }
    fs::path dir;
    std::optional<std::string> old_appdata;
};

TEST_F(Folder, WritableCreatesMissingFoldersAndLeavesNoTrace) {
    const fs::path deep = dir / "a" / "b";
    EXPECT_TRUE(writable(deep));
    EXPECT_TRUE(fs::is_directory(deep));
    // Finding out whether a folder can be written to must leave no file behind. The missing
    // folders themselves do stay.
    EXPECT_TRUE(fs::is_empty(deep));
    // A file standing where a folder should be: not writable (works even for root).
    std::ofstream(dir / "file") << "x";
    EXPECT_FALSE(writable(dir / "file"));
    EXPECT_FALSE(writable(dir / "file" / "sub"));
}

TEST_F(Folder, FindAppDirFallsBackToTheLegacyFolder) {
    AppDirs ok = find_app_dir(dir / "home", false);
    EXPECT_EQ(ok.app_dir, dir / "home");
    EXPECT_FALSE(ok.fallback_from);

    std::ofstream(dir / "file") << "x";
    // A path below a plain file cannot be created by anyone, so the program's own folder fails the
    // test and the search goes on to APPDATA.
    AppDirs fb = find_app_dir(dir / "file" / "bin", false);
    EXPECT_EQ(fb.app_dir, dir / "appdata" / "VELKOR");
    ASSERT_TRUE(fb.fallback_from);
    // The folder that was given up is reported too; the log's opening lines name it.
    EXPECT_EQ(*fb.fallback_from, dir / "file" / "bin");

    // Legacy folder unwritable too: the home folder, untested.
    setenv("APPDATA", (dir / "file").c_str(), 1);
    AppDirs home = find_app_dir(dir / "file" / "bin", false);
    EXPECT_EQ(home.app_dir, home_dir());
    EXPECT_EQ(*home.fallback_from, dir / "file" / "bin");
}

// The folder rule on its own, with writability given per folder: no real home is touched.
TEST(AppDirRule, PortableAndInstalledCases) {
    struct Case {
        const char* what;
        bool installed;
        const char* appdata;  // "" = unset
        const char* xdg;      // "" = unset
        UserDirConvention convention;
        std::vector<std::string> writable_dirs;
        const char* app_dir;
        const char* fallback_from;  // "" = no fallback
    };
    // A portable copy tries its own folder, then the legacy one below APPDATA or the home folder,
    // and last takes the home folder itself. An installed copy goes straight to the user's
    // configuration folder, where XDG_CONFIG_HOME counts only as an absolute path and only under
    // the xdg convention.
    const Case cases[] = {
        {"portable, own folder writable",
         false,
         "",
         "",
         UserDirConvention::xdg,
         {"/opt/velkor"},
         "/opt/velkor",
         ""},
        {"portable, own folder writable, APPDATA set",
         false,
         "/ad",
         "",
         UserDirConvention::xdg,
         {"/opt/velkor", "/ad/VELKOR"},
         "/opt/velkor",
         ""},
        {"portable, unwritable, APPDATA set",
         false,
         "/ad",
         "",
         UserDirConvention::xdg,
         {"/ad/VELKOR"},
         "/ad/VELKOR",
         "/opt/velkor"},
        {"portable, unwritable, APPDATA unset",
         false,
         "",
         "",
         UserDirConvention::xdg,
         {"/home/op/VELKOR"},
         "/home/op/VELKOR",
         "/opt/velkor"},
        {"portable, unwritable, legacy unwritable",
         false,
         "/ad",
         "",
         UserDirConvention::xdg,
         {},
         "/home/op",
         "/opt/velkor"},
        {"portable ignores XDG",
         false,
         "",
         "/xdg",
         UserDirConvention::xdg,
         {"/opt/velkor"},
         "/opt/velkor",
         ""},
        {"installed, XDG unset", true, "", "", UserDirConvention::xdg, {}, "/home/op/.config/VELKOR", ""},
        {"installed, XDG set", true, "", "/xdg", UserDirConvention::xdg, {}, "/xdg/VELKOR", ""},
        {"installed, XDG relative is ignored",
         true,
         "",
         "rel/cfg",
         UserDirConvention::xdg,
         {},
         "/home/op/.config/VELKOR",
         ""},
        {"installed, own folder writable all the same",
         true,
         "/ad",
         "",
         UserDirConvention::xdg,
         {"/opt/velkor", "/ad/VELKOR"},
         "/home/op/.config/VELKOR",
         ""},
        {"installed on Windows, APPDATA set",
         true,
         "/ad",
         "",
         UserDirConvention::appdata,
         {},
         "/ad/VELKOR",
         ""},
        {"installed on Windows, APPDATA unset",
         true,
         "",
         "",
         UserDirConvention::appdata,
         {},
         "/home/op/VELKOR",
         ""},
        {"installed on macOS",
         true,
         "",
         "/xdg",
         UserDirConvention::macos,
         {},
         "/home/op/Library/Application Support/VELKOR",
         ""},
    };
    for (const Case& c : cases) {
        // All that the rule depends on is passed in, so neither the environment nor the disk of
        // the machine running the test can change the result.
        AppDirInputs in;
        in.installed = c.installed;
        in.program_dir = "/opt/velkor";
        in.user_home = "/home/op";
        in.appdata = c.appdata;
        in.xdg_config_home = c.xdg;
        in.convention = c.convention;
        // Keeps the folders the rule asked about, which the last check needs: the result alone
        // would not tell whether an installed copy had tested a folder on the way.
        std::vector<fs::path> asked;
        const AppDirs got = choose_app_dir(in, [&](const fs::path& p) {
            asked.push_back(p);
            for (const std::string& w : c.writable_dirs)
                if (p == fs::path(w)) return true;
            return false;
        });
        EXPECT_EQ(got.app_dir, fs::path(c.app_dir)) << c.what;
        // Looks at the first character: an empty text begins with its terminating zero, which is
        // false and means that no fallback is expected.
        if (*c.fallback_from) {
            ASSERT_TRUE(got.fallback_from) << c.what;
            EXPECT_EQ(*got.fallback_from, fs::path(c.fallback_from)) << c.what;
        } else {
            EXPECT_FALSE(got.fallback_from) << c.what;
        }
        // An installed copy never tests (and so never writes into) the program's folder.
        if (c.installed) {
            EXPECT_TRUE(asked.empty()) << c.what;
        }
    }
}

// Settings of an earlier portable run are found from an installed copy too.
TEST(AppDirRule, OldSettingsLookedForInTheFallbackFolderFirst) {
    AppDirInputs in;
    in.installed = true;
    in.user_home = "/home/op";
    // The order matters, because loading takes the first of these files that exists: the VELKOR
    // folder goes before the older Trellan one.
    EXPECT_EQ(old_config_paths(in),
              (std::vector<fs::path>{"/home/op/VELKOR/config.json", "/home/op/Trellan/config.json"}));
    // The first path lies in the very folder a portable copy falls back to, so the settings it
    // wrote there are found.
    EXPECT_EQ(old_config_paths(in).front(), legacy_dir(in) / "config.json");
    in.appdata = "/ad";
    EXPECT_EQ(old_config_paths(in),
              (std::vector<fs::path>{"/ad/VELKOR/config.json", "/ad/Trellan/config.json"}));
}

TEST(AppDirRule, ResourcesBesideTheProgramOrUnderTheInstallPrefix) {
    EXPECT_EQ(resource_dir("/opt/velkor", false), fs::path("/opt/velkor"));
    // For an installed copy the program's folder is one step below the prefix: /usr/bin leads to
    // /usr and from there to share/velkor.
    EXPECT_EQ(resource_dir("/usr/bin", true), fs::path("/usr/share/velkor"));
}

TEST_F(Folder, InstalledCopyCreatesItsPerUserFolder) {
    // The fixture looks after APPDATA only, so this test has to save and restore XDG_CONFIG_HOME
    // itself. It does so before the checks, whatever their outcome.
    const std::optional<std::string> old_xdg =
        std::getenv("XDG_CONFIG_HOME") ? std::optional<std::string>(std::getenv("XDG_CONFIG_HOME"))
                                       : std::nullopt;
    setenv("XDG_CONFIG_HOME", (dir / "xdg").c_str(), 1);
    std::ofstream(dir / "file") << "x";
    // The program's folder is one that cannot exist, yet no fallback is reported below, since an
    // installed copy does not consider it in the first place.
    const AppDirs got = find_app_dir(dir / "file" / "bin", true);
    if (old_xdg)
        setenv("XDG_CONFIG_HOME", old_xdg->c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(got.app_dir, dir / "xdg" / "VELKOR");
    EXPECT_FALSE(got.fallback_from);
    // The rule only names the folder; find_app_dir also has to create it.
    EXPECT_TRUE(fs::is_directory(dir / "xdg" / "VELKOR"));
}

TEST_F(Folder, OldConfigPathsNewestFirst) {
    const auto paths = old_config_paths();
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0], dir / "appdata" / "VELKOR" / "config.json");
    EXPECT_EQ(paths[1], dir / "appdata" / "Trellan" / "config.json");
    // Set but empty counts as not set, so the legacy folder moves to the home folder. TearDown
    // puts the old value back.
    setenv("APPDATA", "", 1);
    EXPECT_EQ(legacy_dir(), home_dir() / "VELKOR");
}

TEST_F(Folder, LogRotatesOnlyWhenStrictlyLarger) {
    const fs::path log = dir / "VELKOR.log";
    const fs::path old = dir / "VELKOR.log.old";
    std::ofstream(old) << "older";
    {
        // The stream lives in its own block so that it is closed, and all of its bytes are in the
        // file, before the size is looked at.
        std::ofstream f(log, std::ios::binary);
        f << std::string(1048576, 'x');
    }
    // Exactly at the limit nothing moves, and the older .old file stays. The result is still true:
    // it reports that nothing went wrong, not that a rotation took place.
    EXPECT_TRUE(rotate_log(log, 1048576));
    EXPECT_EQ(fs::file_size(log), 1048576u);
    EXPECT_EQ(read_bytes(old), "older");

    {
        // One more byte, 1048577 in all, is enough to cross the limit.
        std::ofstream f(log, std::ios::binary | std::ios::app);
        f << 'y';
    }
    EXPECT_TRUE(rotate_log(log, 1048576));
    EXPECT_FALSE(fs::exists(log));
    EXPECT_EQ(fs::file_size(old), 1048577u);  // replaced the older .old

    // A missing log is no failure, as there is none on a first start.
    EXPECT_TRUE(rotate_log(dir / "missing.log", 1048576));
}

TEST_F(Folder, LogWriterStampsEachLineOnce) {
    const fs::path path = dir / "w.log";
    {
        // The block ends the writer's life before the file is read back.
        LogWriter w(std::fopen(path.c_str(), "ab"));
        EXPECT_FALSE(w.isatty());
        w.write("[CONFIG] one");
        // Continues the line begun above, so the two writes must share one stamp.
        w.write(" two\n");
        w.write("");
        // Makes a, b and an empty line, which gets a stamp of its own, and leaves c open until the
        // next write ends it. The empty write before must not begin a line.
        w.write("a\nb\n\nc");
        w.write("\n");
    }
    const std::vector<std::string> bodies = stamped_bodies(read_bytes(path));
    EXPECT_EQ(bodies, (std::vector<std::string>{"[CONFIG] one two", "a", "b", "", "c"}));
}

TEST_F(Folder, LogWriterKeepsLinesWholeAcrossThreads) {
    const fs::path path = dir / "t.log";
    {
        LogWriter w(std::fopen(path.c_str(), "ab"));
        std::vector<std::thread> threads;
        // Four threads with 200 lines each make the 800 counted at the end. A line is passed in a
        // single write, which is what the writer has to keep whole.
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&w, t]() {
                for (int i = 0; i < 200; ++i)
                    w.write("[T" + std::to_string(t) + "] line " + std::to_string(i) + "\n");
            });
        // The threads hold a reference to the writer, so they must all have ended before the block
        // destroys it.
        for (auto& th : threads) th.join();
    }
    const auto bodies = stamped_bodies(read_bytes(path));
    std::size_t n = 0;
    for (const auto& b : bodies) {
        EXPECT_EQ(b.rfind("[T", 0), 0u) << b;
        EXPECT_NE(b.find("] line "), std::string::npos) << b;
        ++n;
    }
    EXPECT_EQ(n, 800u);
}

// The packaged build's routing, in a child process so that this one keeps its own streams.
TEST_F(Folder, StartLogRoutesOutputErrorsAndQtMessagesIntoStampedLines) {
    const fs::path log = dir / "VELKOR.log";
    {
        std::ofstream f(log, std::ios::binary);
        // One byte over the limit, so starting the log has to rotate this file before writing its
        // own lines.
        f << std::string(1048577, 'x');
    }
    const pid_t pid = ::fork();
    // The child leaves only through _exit, so it never returns into the test runner to run further
    // tests or remove the folder. Code 3 tells the parent that the log did not start.
    if (pid == 0) {
        // The second folder is the one given up as unwritable, which adds the third opening line
        // to the log.
        const AppDirs dirs{dir, dir / "readonly"};
        if (!start_log(dirs)) ::_exit(3);
        qInstallMessageHandler(log_qt_message);
        std::printf("[CONFIG] first part");
        // Flushing in the middle of a line sends it off in two parts, and the log must still show
        // one line with one stamp.
        std::fflush(stdout);
        std::printf(" and the rest\n");
        std::fprintf(stderr, "[PLAYER] error: boom\n");
        // Debug messages are left out of the log, so this text has no place in the expected lines.
        qDebug("below information level");
        qInfo("hello %d", 5);
        qWarning("careful");
        // Valid UTF-8 passes unchanged, while the stray byte 0xff is replaced by U+FFFD, the bytes
        // ef bf bd in the last expected line.
        std::fputs("caf\xc3\xa9 \xff\n", stdout);
        // _exit does not flush the C streams, so the log has to be brought to its end here for the
        // last lines to arrive.
        stop_log();
        ::_exit(0);
    }
    int status = 0;
    // Waits for the child to end, since the log is complete only then.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(fs::file_size(dir / "VELKOR.log.old"), 1048577u);  // rotated first
    const std::vector<std::string> bodies = stamped_bodies(read_bytes(log));
    const std::vector<std::string> want = {
        std::string(60, '='),
        "VELKOR v1.0 starting  (folder: " + dir.string() + ")",
        "App folder not writable: " + (dir / "readonly").string() + "  - using " + dir.string(),
        "[CONFIG] first part and the rest",
        "[PLAYER] error: boom",
        "INFO:default:hello 5",
        "WARNING:default:careful",
        "caf\xc3\xa9 \xef\xbf\xbd",
    };
    EXPECT_EQ(bodies, want);
}

// However the program ends right after writing, every line it wrote is in the log, and an exit
// that skips stop_log ends the program normally.
TEST_F(Folder, EveryLineReachesTheLogHoweverTheProgramEnds) {
    enum class End { Abort, ExitWithoutStop, Stop };
    const std::pair<End, const char*> ends[] = {
        {End::Abort, "abort"}, {End::ExitWithoutStop, "exit"}, {End::Stop, "stop"}};
    for (const auto& [end, name] : ends) {
        const fs::path log = dir / "VELKOR.log";
        // The file is removed for each way of ending, so the count of lines starts from nothing.
        fs::remove(log);
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (!start_log(AppDirs{dir, std::nullopt})) ::_exit(3);
            // Nothing is flushed here on purpose. abort does not write out the C streams' buffers,
            // so the lines must already have left the program by then.
            for (int i = 0; i < 200; ++i) std::printf("[T] line %d\n", i);
            std::fprintf(stderr, "[T] last words\n");
            if (end == End::Abort) std::abort();
            if (end == End::ExitWithoutStop) std::exit(0);
            stop_log();
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        if (end == End::Abort) {
            // abort ends the process by a signal, so there is no exit code to look at. The other
            // two ways must end normally with 0.
            EXPECT_TRUE(WIFSIGNALED(status)) << name;
        } else {
            ASSERT_TRUE(WIFEXITED(status)) << name;
            EXPECT_EQ(WEXITSTATUS(status), 0) << name;
        }
        // The log's writer finishes on its own once the program has gone.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Polls for the last line, as the log may be finished after the child is gone. The limit
        // of ten seconds lets a lost line fail the checks below instead of hanging the run.
        while (read_bytes(log).find("[T] last words\n") == std::string::npos &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::vector<std::string> bodies = stamped_bodies(read_bytes(log));
        ASSERT_EQ(bodies.size(), 203u) << name;  // two banner lines, 200 lines, the last words
        EXPECT_EQ(bodies[2], "[T] line 0") << name;
        EXPECT_EQ(bodies[201], "[T] line 199") << name;
        EXPECT_EQ(bodies[202], "[T] last words") << name;
    }
}

TEST(RecordLine, LevelComponentMessage) {
    EXPECT_EQ(record_line("WARNING", "qt.qpa", "no screen"), "WARNING:qt.qpa:no screen");
}

TEST(SingleInstance, SecondHolderIsRefusedUntilTheFirstLetsGo) {
    // A port of our own, so that a running terminal does not interfere.
    const int port = 47000 + (::getpid() % 300);
    InstanceLock first = hold_single_instance(port);
    ASSERT_TRUE(first.held());
    InstanceLock second = hold_single_instance(port);
    EXPECT_FALSE(second.held());
    // Assigning an empty lock lets the first one go at once. The third attempt then also shows
    // that the refused second one kept nothing.
    first = InstanceLock();
    InstanceLock third = hold_single_instance(port);
    EXPECT_TRUE(third.held());
}

TEST_F(Folder, IconFileHoldsOurDrawing) {
    // Qt needs its application object before icons and pixmaps can be used.
    test::ensure_qapp();
    const QString path = QString::fromStdString((dir / "VELKOR.ico").string());
    ASSERT_TRUE(write_icon_file(path));
    const std::string bytes = read_bytes(dir / "VELKOR.ico");
    // Checked with ASSERT because the lines below read the first five bytes.
    ASSERT_GE(bytes.size(), 6u);
    // The length is given because the text contains zero bytes and would otherwise end at the
    // first. These four bytes open an icon file, and the number of images follows them.
    EXPECT_EQ(bytes.substr(0, 4), std::string("\0\0\1\0", 4));
    EXPECT_EQ(static_cast<unsigned char>(bytes[4]), 6u);  // six sizes
    QIcon icon(path);
    ASSERT_FALSE(icon.isNull());
    // Qt does not enlarge an icon's images, so a width of 32 shows that the file holds one at
    // least that large.
    const QImage img = icon.pixmap(32, 32).toImage();
    EXPECT_EQ(img.width(), 32);
    // The tile's centre is dark blue, the corners transparent.
    const QColor centre = img.pixelColor(16, 20);
    EXPECT_GT(centre.blue(), centre.red());
    EXPECT_EQ(img.pixelColor(0, 0).alpha(), 0);
}

}  // namespace
}  // namespace velkor
