// The Windows platform files of the terminal's start-up: the single-instance lock, the log's
// routing of the standard streams (however the program ends), the console's close requests and
// the per-user folder under APPDATA. The cases that end a program run this test program again as
// a child (CreateProcess; Windows has no fork), which takes the role named by VELKOR_TEST_ROLE.
#include <gtest/gtest.h>
#include <windows.h>

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/system/app_dir.h"
#include "app/system/close_signals.h"
#include "app/system/log_session.h"
#include "app/system/log_writer.h"
#include "app/system/platform.h"
#include "app/system/single_instance.h"
#include "app/window/terminal.h"

namespace velkor {
namespace {

namespace fs = std::filesystem;

std::string read_bytes(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The bodies of a log's lines; each must carry the stamp "YYYY-MM-DD HH:MM:SS  ".
std::vector<std::string> stamped_bodies(const std::string& text) {
    std::vector<std::string> bodies;
    const std::string form = "dddd-dd-dd dd:dd:dd  ";
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t nl = text.find('\n', start);
        EXPECT_NE(nl, std::string::npos) << "unterminated line";
        if (nl == std::string::npos) break;
        const std::string line = text.substr(start, nl - start);
        bool ok = line.size() >= form.size();
        for (std::size_t i = 0; ok && i < form.size(); ++i)
            ok = form[i] == 'd' ? (line[i] >= '0' && line[i] <= '9') : line[i] == form[i];
        EXPECT_TRUE(ok) << "not stamped: " << line;
        bodies.push_back(ok ? line.substr(form.size()) : line);
        start = nl + 1;
    }
    return bodies;
}

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

void set_env(const char* name, const std::string& value) {
    ::_putenv_s(name, value.c_str());
}

fs::path scratch_dir(const std::string& name) {
    const fs::path dir = fs::temp_directory_path() /
                         ("velkor_platform_" + std::to_string(platform::process_id()) + "_" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

struct ChildResult {
    bool ended = false;  // within the bound
    DWORD exit_code = 0;
};

// Runs this test program again in the role `role` (the case RoleOfAChild) with `dir` as its
// folder. `new_group` puts it in a process group of its own, the target of a console event;
// `while_running` is called with its process id once it runs. The child is ended when it has
// not finished within the bound.
ChildResult run_child(const std::string& role, const fs::path& dir, bool new_group = false,
                      const std::function<void(DWORD)>& while_running = {}) {
    const std::optional<fs::path> exe = platform::executable_path();
    EXPECT_TRUE(exe.has_value());
    if (!exe) return {};
    set_env("VELKOR_TEST_ROLE", role);
    set_env("VELKOR_TEST_DIR", dir.string());
    std::wstring cmd = L"\"" + exe->wstring() + L"\" --gtest_filter=ChildProcess.RoleOfAChild";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    const DWORD flags = new_group ? CREATE_NEW_PROCESS_GROUP : 0;
    const BOOL made =
        ::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &si, &pi);
    set_env("VELKOR_TEST_ROLE", "");
    EXPECT_TRUE(made) << "CreateProcess: " << ::GetLastError();
    if (!made) return {};
    if (while_running) while_running(pi.dwProcessId);
    ChildResult r;
    r.ended = ::WaitForSingleObject(pi.hProcess, 30000) == WAIT_OBJECT_0;
    if (!r.ended) {
        ::TerminateProcess(pi.hProcess, 99);
        ::WaitForSingleObject(pi.hProcess, 5000);
    }
    ::GetExitCodeProcess(pi.hProcess, &r.exit_code);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return r;
}

// Waits (bounded) until the log holds `last`: a writer may still be appending after the program
// that wrote has gone.
std::string log_with(const fs::path& log, const std::string& last) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string text = read_bytes(log);
    while (text.find(last) == std::string::npos && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        text = read_bytes(log);
    }
    return text;
}

// ---- the children's roles ------------------------------------------------------------------

[[noreturn]] void route_role(const fs::path& dir) {
    if (!start_log(AppDirs{dir, dir / "readonly"})) std::_Exit(3);
    int argc = 1;
    char name[] = "child";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(log_qt_message);
    std::printf("[CONFIG] first part");
    std::fflush(stdout);
    std::printf(" and the rest\n");
    std::fprintf(stderr, "[PLAYER] error: boom\n");
    qDebug("below information level");
    qInfo("hello %d", 5);
    qWarning("careful");
    std::fputs("caf\xc3\xa9 \xff\n", stdout);
    stop_log();
    std::_Exit(0);
}

[[noreturn]] void ending_role(const fs::path& dir, const std::string& end) {
    if (!start_log(AppDirs{dir, std::nullopt})) std::_Exit(3);
    for (int i = 0; i < 200; ++i) std::printf("[T] line %d\n", i);
    std::fprintf(stderr, "[T] last words\n");
    if (end == "abort") std::abort();
    if (end == "exit") std::exit(0);
    stop_log();
    std::_Exit(0);
}

// Runs an event loop with a CloseSignals whose request ends it with status 0; tells the parent it
// is ready by a file, and ends with status 2 if no request came within the bound.
[[noreturn]] void close_role(const fs::path& dir) {
    int argc = 1;
    char name[] = "child";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    int status = 2;
    {
        CloseSignals close_requests([&status]() {
            status = 0;
            QCoreApplication::quit();
        });
        QTimer::singleShot(0, [&dir]() { std::ofstream(dir / "ready") << "ok"; });
        QTimer::singleShot(20000, []() { QCoreApplication::quit(); });
        app.exec();
    }
    std::_Exit(status);
}

TEST(ChildProcess, RoleOfAChild) {
    const std::string role = env("VELKOR_TEST_ROLE").value_or("");
    if (role.empty()) GTEST_SKIP() << "runs only as the child of the cases below";
    const fs::path dir = env("VELKOR_TEST_DIR").value_or(".");
    if (role == "route") route_role(dir);
    if (role == "close") close_role(dir);
    ending_role(dir, role);
}

// ---- the cases -----------------------------------------------------------------------------

TEST(SingleInstance, SecondHolderIsRefusedUntilTheFirstLetsGo) {
    const int port = 47000 + static_cast<int>(platform::process_id() % 300);
    InstanceLock first = hold_single_instance(port);
    ASSERT_TRUE(first.held());
    InstanceLock second = hold_single_instance(port);
    EXPECT_FALSE(second.held());
    first = InstanceLock();
    InstanceLock third = hold_single_instance(port);
    EXPECT_TRUE(third.held());
}

TEST(LogRedirect, StartLogRoutesOutputErrorsAndQtMessagesIntoStampedLines) {
    const fs::path dir = scratch_dir("route");
    {
        std::ofstream f(dir / "VELKOR.log", std::ios::binary);
        f << std::string(1048577, 'x');
    }
    const ChildResult r = run_child("route", dir);
    ASSERT_TRUE(r.ended);
    ASSERT_EQ(r.exit_code, 0u);
    EXPECT_EQ(fs::file_size(dir / "VELKOR.log.old"), 1048577u);  // rotated first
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
    EXPECT_EQ(stamped_bodies(log_with(dir / "VELKOR.log", "careful")), want);
    fs::remove_all(dir);
}

// However the program ends right after writing, every line it wrote is in the log.
TEST(LogRedirect, EveryLineReachesTheLogHoweverTheProgramEnds) {
    for (const std::string end : {"abort", "exit", "stop"}) {
        const fs::path dir = scratch_dir("end_" + end);
        const ChildResult r = run_child(end, dir);
        ASSERT_TRUE(r.ended) << end;
        if (end == "abort")
            EXPECT_EQ(r.exit_code, 3u) << end;  // abort()'s status on Windows
        else
            EXPECT_EQ(r.exit_code, 0u) << end;
        const std::vector<std::string> bodies =
            stamped_bodies(log_with(dir / "VELKOR.log", "[T] last words\n"));
        ASSERT_EQ(bodies.size(), 203u) << end;  // two banner lines, 200 lines, the last words
        EXPECT_EQ(bodies[2], "[T] line 0") << end;
        EXPECT_EQ(bodies[201], "[T] line 199") << end;
        EXPECT_EQ(bodies[202], "[T] last words") << end;
        fs::remove_all(dir);
    }
}

// Ctrl+Break from the console reaches the window thread as a close request.
TEST(CloseRequests, ConsoleBreakEndsTheLoopLikeTheCloseButton) {
    const fs::path dir = scratch_dir("close");
    const ChildResult r = run_child("close", dir, true, [&dir](DWORD pid) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!fs::exists(dir / "ready") && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, pid)) << ::GetLastError();
    });
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.exit_code, 0u);  // 2: the request never came
    fs::remove_all(dir);
}

// A portable copy in a folder it cannot write keeps its files in %APPDATA%\VELKOR; an installed
// copy always does.
TEST(AppFolder, UnwritableProgramFolderFallsBackUnderAppdata) {
    const fs::path dir = scratch_dir("appdata");
    const std::optional<std::string> old_appdata = env("APPDATA");
    set_env("APPDATA", (dir / "roaming").string());
    // A file where the folder would be: it can be neither created nor written.
    const fs::path program = dir / "program";
    std::ofstream(program) << "not a folder";

    const AppDirs portable = find_app_dir(program, false);
    EXPECT_EQ(portable.app_dir, dir / "roaming" / "VELKOR");
    EXPECT_EQ(portable.fallback_from, program);
    EXPECT_TRUE(fs::is_directory(dir / "roaming" / "VELKOR"));

    const AppDirs writable_copy = find_app_dir(dir, false);
    EXPECT_EQ(writable_copy.app_dir, dir);
    EXPECT_FALSE(writable_copy.fallback_from);

    const AppDirs installed = find_app_dir(dir, true);
    EXPECT_EQ(installed.app_dir, dir / "roaming" / "VELKOR");
    EXPECT_FALSE(installed.fallback_from);

    set_env("APPDATA", old_appdata.value_or(""));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace velkor
