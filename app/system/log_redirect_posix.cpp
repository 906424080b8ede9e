#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "app/system/log_pipe_text.h"
#include "app/system/log_redirect.h"

namespace velkor {

namespace {

using log_pipe::as_utf8;
using log_pipe::complete_prefix;

pid_t g_writer = -1;

// The log-writer process: copies the pipe into the log until every writer has closed it.
[[noreturn]] void run_writer(int fd, LogWriter& log) {
    std::string pending;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buf, static_cast<std::size_t>(n));
        std::size_t cut = log_pipe::complete_prefix(pending);
        log.write(log_pipe::as_utf8(std::string_view(pending).substr(0, cut)));
        pending.erase(0, cut);
    }
    if (!pending.empty()) log.write(log_pipe::as_utf8(pending));
    log.flush();
    // _exit: the writer runs no destructor or exit handler of the program it was forked from.
    ::_exit(0);
}

void point_streams_at(int fd) {
    ::dup2(fd, STDOUT_FILENO);
    ::dup2(fd, STDERR_FILENO);
}

}  // namespace

bool redirect_output(LogWriter& log) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    if (pid == 0) {
        // The writer keeps only the read end: the pipe ends when the program's copies close.
        ::close(fds[1]);
        const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null_fd >= 0) point_streams_at(null_fd);
        run_writer(fds[0], log);
    }
    ::close(fds[0]);
    point_streams_at(fds[1]);
    ::close(fds[1]);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    g_writer = pid;
    return true;
}

void end_redirect() {
    if (g_writer < 0) return;
    std::fflush(stdout);
    std::fflush(stderr);
    // Closing this process's write ends lets the writer drain the pipe and finish.
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd >= 0) {
        point_streams_at(null_fd);
        ::close(null_fd);
    } else {
        ::close(STDOUT_FILENO);
        ::close(STDERR_FILENO);
    }
    // A child program still holding the pipe keeps the writer going; it is not waited for long.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (::waitpid(g_writer, nullptr, WNOHANG) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    g_writer = -1;
}

void discard_output() {
    std::fflush(stdout);
    std::fflush(stderr);
    int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd < 0) return;
    point_streams_at(null_fd);
    ::close(null_fd);
}

}  // namespace velkor
