// Measures the terminal as an operator meets it: time from process start to the window shown,
// CPU used by an idle terminal over 10 s (its 20 ms pump running), and resident memory at idle.
//
// Usage: app_idle_bench [seconds]   (QT_QPA_PLATFORM decides the platform; offscreen by default
// when no DISPLAY is set). The program runs from a temporary copy so nothing touches a user folder.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// utime + stime of a process, in clock ticks.
long long cpu_ticks(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const auto close = s.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(s.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoll(field);
        if (i == 15) stime = std::stoll(field);
    }
    return utime + stime;
}

long long rss_kib(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    const fs::path dir = fs::temp_directory_path() / ("velkor_bench_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "appdata");
    const fs::path exe = dir / "velkor";
    fs::copy_file(VELKOR_EXE, exe);
    fs::permissions(exe, fs::perms::owner_all, fs::perm_options::add);

    int out[2];
    if (::pipe(out) != 0) return 1;
    const auto t0 = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        int null_fd = ::open("/dev/null", O_WRONLY);
        ::dup2(null_fd, 2);
        ::close(out[0]);
        ::setenv("VELKOR_STARTUP_PROBE", "1", 1);
        ::setenv("VELKOR_AUTO_ANSWER", "yes", 1);
        ::setenv("APPDATA", (dir / "appdata").c_str(), 1);
        if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string seen;
    char buf[512];
    double startup_ms = -1;
    while (startup_ms < 0) {
        ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, static_cast<std::size_t>(n));
        if (seen.find("[STARTUP] window shown") != std::string::npos)
            startup_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    }
    if (startup_ms < 0) {
        std::fprintf(stderr, "the terminal did not show its window:\n%s\n", seen.c_str());
        ::kill(pid, SIGKILL);
        fs::remove_all(dir);
        return 1;
    }
    // Keep draining its output in the background so it never blocks on a full pipe.
    std::thread([fd = out[0]]() {
        char b[512];
        while (::read(fd, b, sizeof b) > 0) {
        }
    }).detach();

    std::this_thread::sleep_for(std::chrono::seconds(1));  // let start-up settle
    const long long c0 = cpu_ticks(pid);
    const auto w0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const long long c1 = cpu_ticks(pid);
    const double wall = std::chrono::duration<double>(Clock::now() - w0).count();
    const double cpu_s = static_cast<double>(c1 - c0) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    const long long rss = rss_kib(pid);

    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    fs::remove_all(dir);

    std::printf("startup_to_window_shown_ms  %.1f\n", startup_ms);
    std::printf("idle_cpu_percent_of_core    %.2f   (over %.1f s)\n", 100.0 * cpu_s / wall, wall);
    std::printf("idle_rss_mib                %.1f\n", static_cast<double>(rss) / 1024.0);
    return 0;
}
