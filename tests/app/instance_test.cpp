// The real program started twice: the second copy shows only the information box and exits 0,
// the first runs on untouched.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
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

// Starts the program with its output in a file; the environment answers message boxes.
pid_t start(const fs::path& exe, const fs::path& out, const fs::path& appdata) {
    pid_t pid = ::fork();
    if (pid == 0) {
        int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("VELKOR_AUTO_ANSWER", "yes", 1);
        ::setenv("APPDATA", appdata.c_str(), 1);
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
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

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

    const pid_t second = start(exe, dir / "second.out", dir / "appdata");
    const int rc = wait_exit(second, std::chrono::seconds(30));
    const std::string out = read_bytes(dir / "second.out");
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("[BOX] info VELKOR: VELKOR is already running.\\n\\nLook for its window on the taskbar.\n"),
              std::string::npos)
        << out;
    std::size_t boxes = 0;
    for (std::size_t p = out.find("[BOX]"); p != std::string::npos; p = out.find("[BOX]", p + 1)) ++boxes;
    EXPECT_EQ(boxes, 1u) << out;

    // The first copy is untouched.
    int status = 0;
    EXPECT_EQ(::waitpid(first, &status, WNOHANG), 0);
    EXPECT_TRUE(port_listening(47321));
    ::kill(first, SIGTERM);
    wait_exit(first, std::chrono::seconds(10));
    fs::remove_all(dir);
}

}  // namespace
