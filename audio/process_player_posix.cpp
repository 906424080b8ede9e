/*
 * Plays a file by running a command on it and blocking until that process exits, while another
 * thread may end it through halt(). play() finds the program, forks, learns over a pipe whether
 * the exec worked, publishes the child's id in _proc, waits, and turns a non-zero exit status into
 * an error. _proc, guarded by m_, holds the id only while the child has not been reaped, so halt()
 * cannot signal an id that the system has given to another process.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "audio/audio_error.h"
#include "audio/process_player.h"
#include "common/value.h"

namespace velkor {

namespace {

bool executable_file(const std::string& path) {
    struct stat st {};
    // The regular-file test is needed because a searchable directory passes X_OK too.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

void close_quietly(int fd) {
    if (fd >= 0) ::close(fd);
}

bool cloexec_pipe(int fds[2]) {
#if defined(__linux__)
    return ::pipe2(fds, O_CLOEXEC) == 0;
#else
    // macOS has no pipe2; the flag is set right after.
    if (::pipe(fds) != 0) return false;
    for (int i = 0; i < 2; ++i) {
        if (::fcntl(fds[i], F_SETFD, FD_CLOEXEC) != 0) {
            // close() may overwrite errno, and the caller builds its error from it.
            int err = errno;
            ::close(fds[0]);
            ::close(fds[1]);
            errno = err;
            return false;
        }
    }
    return true;
#endif
}

}  // namespace

ProcessPlayer::ProcessPlayer(std::vector<std::string> command) : command_(std::move(command)) {
    if (command_.empty() || command_.front().empty())
        throw std::invalid_argument("the player command is empty");
}

ProcessPlayer::~ProcessPlayer() {
    halt();
}

std::string ProcessPlayer::resolve() const {
    const std::string& prog = command_.front();
    // A name with a slash is taken as a path and not searched for: a file that exists but cannot
    // be run gives EACCES, a missing one ENOENT.
    if (prog.find('/') != std::string::npos) {
        if (!executable_file(prog)) throw os_error(::access(prog.c_str(), F_OK) == 0 ? EACCES : ENOENT);
        return prog;
    }
    const char* env = std::getenv("PATH");
    std::string path = env && *env ? env : "/usr/bin:/bin";
    std::size_t start = 0;
    for (;;) {
        std::size_t end = path.find(':', start);
        // An empty entry means the current directory, as in a shell: "/usr/bin::/bin" tries
        // /usr/bin, then ".", then /bin.
        std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + prog;
        if (executable_file(candidate)) return candidate;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    throw os_error(ENOENT);
}

void ProcessPlayer::play(const std::filesystem::path& file, double /*seconds*/, const StopSignal& stop) {
    // Everything the child needs is prepared before fork: after it, the child only execs.
    const std::string program = resolve();
    std::vector<std::string> args = command_;
    args.push_back(file.string());
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which must not change or grow from here until
    // the exec.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];  // reports a failed exec to the parent; closed by a successful one
    if (!cloexec_pipe(fds)) throw os_error(errno);

    pid_t pid = ::fork();
    if (pid < 0) {
        int err = errno;
        close_quietly(fds[0]);
        close_quietly(fds[1]);
        throw os_error(err);
    }
    if (pid == 0) {
        // Child: only async-signal-safe calls from here on.
        ::close(fds[0]);
        // Signal mask and ignored signals survive an exec; a child that inherited SIGTERM blocked
        // or ignored would not react to halt().
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        ::sigaction(SIGTERM, &dfl, nullptr);
        ::sigaction(SIGPIPE, &dfl, nullptr);
        ::execv(program.c_str(), argv.data());
        int err = errno;
        [[maybe_unused]] auto n = ::write(fds[1], &err, sizeof err);
        ::_exit(127);
    }

    ::close(fds[1]);
    // The parent's own write end is closed by now, so a successful exec shows as end of file (0
    // bytes) and a failed one as a whole int holding its errno. With that end still open the read
    // would never return.
    int exec_err = 0;
    ssize_t got;
    do {
        got = ::read(fds[0], &exec_err, sizeof exec_err);
    } while (got < 0 && errno == EINTR);
    ::close(fds[0]);
    if (got == static_cast<ssize_t>(sizeof exec_err)) {
        int status;
        // The child whose exec failed has exited with 127 and is reaped here, so no zombie stays
        // behind; it was never put in _proc.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        throw os_error(exec_err);
    }

    {
        std::lock_guard lock(m_);
        _proc = pid;
    }
    // A stop that came while the process was being started finds it here, or its halt found it
    // registered above.
    if (stop.is_set()) halt();

    // Wait for the exit without reaping, so the id cannot be reused while halt() may still see it.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    {
        std::lock_guard lock(m_);
        // Cleared under the lock before the waitpid below frees the id: halt() signals with m_
        // held, so it meets either a child not yet reaped or none.
        _proc = -1;
    }
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    // A child killed by halt()'s SIGTERM did not exit by itself, so WIFEXITED is false and a
    // stopped message returns without an error.
    if (r == pid && WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        List cmd;
        for (const auto& a : args) cmd.emplace_back(a);
        throw AudioError("CalledProcessError",
                         std::vector<Value>{Value(WEXITSTATUS(status)), Value(std::move(cmd))});
    }
}

void ProcessPlayer::halt() noexcept {
    std::lock_guard lock(m_);
    // The test matters because kill() with -1, the idle value, would signal every process this one
    // may signal.
    if (_proc > 0) ::kill(_proc, SIGTERM);  // errors ignored
}

std::optional<pid_t> ProcessPlayer::running() const {
    std::lock_guard lock(m_);
    if (_proc > 0) return _proc;
    return std::nullopt;
}

}  // namespace velkor
