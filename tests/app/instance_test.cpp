// The real program as a process: started twice, the second copy shows only the information box
// and exits 0 while the first runs on untouched; SIGTERM and SIGINT close it like its window;
// a start-up it cannot complete ends with a clear error, not an abort.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string read_bytes(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Whether some program holds the port: a bind to it fails. (Connecting would fill the lock's
// backlog, since the lock never accepts.)
bool port_listening(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool held = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
    ::close(fd);
    return held;
}

// Starts the program with its output in a file; the environment answers message boxes and asks
// for the "window shown" line. TMPDIR is set when tmpdir is not empty.
pid_t start(const fs::path& exe, const fs::path& out, const fs::path& appdata, const fs::path& tmpdir = {}) {
    pid_t pid = ::fork();
    if (pid == 0) {
        int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("VELKOR_AUTO_ANSWER", "yes", 1);
        ::setenv("APPDATA", appdata.c_str(), 1);
        ::setenv("VELKOR_STARTUP_PROBE", "1", 1);
        // The audio stack's plug-ins leave allocations behind when they are unloaded at exit;
        // what is checked here is how the program starts and ends, not their leaks.
        ::setenv("LSAN_OPTIONS", "detect_leaks=0", 1);
        if (!tmpdir.empty()) ::setenv("TMPDIR", tmpdir.c_str(), 1);
        ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

// Waits for the process to end; its exit status, or -1 when it did not end in time.
int wait_exit(pid_t pid, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

// Waits until the program has built and shown its window (audio set-up included), so that a test
// never ends it half-way through its start-up.
bool wait_until_up(const fs::path& out, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (read_bytes(out).find("[STARTUP] window shown") != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The player's scratch folders ("trellan_...") in a temporary folder.
int scratch_folders(const fs::path& tmp) {
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(tmp, ec))
        if (e.path().filename().string().rfind("trellan_", 0) == 0) ++n;
    return n;
}

// A folder of its own holding a copy of the program, which makes the folder its app folder.
struct ProgramCopy {
    ProgramCopy(const std::string& name) {
        dir = fs::temp_directory_path() / ("velkor_" + name + "_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "appdata");
        fs::create_directories(dir / "tmp");
        exe = dir / "velkor";
        fs::copy_file(VELKOR_EXE, exe);
        fs::permissions(exe, fs::perms::owner_all, fs::perm_options::add);
    }
    ~ProgramCopy() { fs::remove_all(dir); }
    fs::path dir;
    fs::path exe;
};

TEST(SecondCopy, ShowsOnlyTheInformationBoxAndExitsZero) {
    if (port_listening(47321)) GTEST_SKIP() << "a terminal is already running on this machine";
    const fs::path dir = fs::temp_directory_path() / ("velkor_instance_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "appdata");
    // A copy of the program in a folder of its own, which becomes its app folder.
    const fs::path exe = dir / "velkor";
    fs::copy_file(VELKOR_EXE, exe);
    fs::permissions(exe, fs::perms::owner_all, fs::perm_options::add);

    const pid_t first = start(exe, dir / "first.out", dir / "appdata");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!port_listening(47321) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(port_listening(47321)) << read_bytes(dir / "first.out");
    const bool up = wait_until_up(dir / "first.out", std::chrono::seconds(60));

    const pid_t second = start(exe, dir / "second.out", dir / "appdata");
    const int rc = wait_exit(second, std::chrono::seconds(30));
    const std::string out = read_bytes(dir / "second.out");
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(
        out.find("[BOX] info VELKOR: VELKOR is already running.\\n\\nLook for its window on the taskbar.\n"),
        std::string::npos)
        << out;
    std::size_t boxes = 0;
    for (std::size_t p = out.find("[BOX]"); p != std::string::npos; p = out.find("[BOX]", p + 1)) ++boxes;
    EXPECT_EQ(boxes, 1u) << out;

    // The first copy is untouched.
    int status = 0;
    EXPECT_EQ(::waitpid(first, &status, WNOHANG), 0);
    EXPECT_TRUE(port_listening(47321));
    // The first copy is ended only once it is fully up (audio set-up included).
    EXPECT_TRUE(up) << read_bytes(dir / "first.out");
    if (up || wait_until_up(dir / "first.out", std::chrono::seconds(60)))
        ::kill(first, SIGTERM);
    else
        ::kill(first, SIGKILL);
    EXPECT_EQ(wait_exit(first, std::chrono::seconds(20)), 0);
    fs::remove_all(dir);
}

TEST(CloseSignal, TermAndIntCloseTheTerminalLikeItsWindow) {
    for (int sig : {SIGTERM, SIGINT}) {
        if (port_listening(47321)) GTEST_SKIP() << "a terminal is already running on this machine";
        ProgramCopy copy("signal");
        const pid_t pid = start(copy.exe, copy.dir / "out", copy.dir / "appdata", copy.dir / "tmp");
        const bool up = wait_until_up(copy.dir / "out", std::chrono::seconds(60));
        if (!up) {
            ::kill(pid, SIGKILL);
            wait_exit(pid, std::chrono::seconds(20));
            FAIL() << "not up: " << read_bytes(copy.dir / "out");
        }
        EXPECT_EQ(scratch_folders(copy.dir / "tmp"), 1) << sig;  // the player's, while it runs
        ::kill(pid, sig);
        EXPECT_EQ(wait_exit(pid, std::chrono::seconds(30)), 0) << sig << ": " << read_bytes(copy.dir / "out");
        // The close sequence ran: settings saved, the player's scratch folder removed.
        EXPECT_TRUE(fs::exists(copy.dir / "config.json")) << sig;
        EXPECT_EQ(scratch_folders(copy.dir / "tmp"), 0) << sig;
    }
}

TEST(StartupFailure, AMissingTemporaryFolderEndsWithAClearErrorNotAnAbort) {
    if (port_listening(47321)) GTEST_SKIP() << "a terminal is already running on this machine";
    ProgramCopy copy("notmp");
    const pid_t pid = start(copy.exe, copy.dir / "out", copy.dir / "appdata", copy.dir / "no-such-folder");
    const int rc = wait_exit(pid, std::chrono::seconds(60));
    if (rc < 0) ::kill(pid, SIGKILL), wait_exit(pid, std::chrono::seconds(20));
    const std::string out = read_bytes(copy.dir / "out");
    EXPECT_EQ(rc, 1) << out;
    const std::string folder = (copy.dir / "no-such-folder").string();
    EXPECT_NE(out.find("[STARTUP] cannot start: "), std::string::npos) << out;
    EXPECT_NE(out.find("[BOX] error VELKOR: VELKOR cannot start:"), std::string::npos) << out;
    EXPECT_NE(out.find("The cause: the temporary folder " + folder + " does not exist."), std::string::npos)
        << out;
    EXPECT_EQ(out.find("[STARTUP] window shown"), std::string::npos) << out;
}

}  // namespace
