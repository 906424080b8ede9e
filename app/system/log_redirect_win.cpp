#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/system/log_pipe_text.h"
#include "app/system/log_redirect.h"

// Windows has no fork: the pipe is read by a thread of this process instead of a writer process.
// That thread cannot outlive the process, so every way out of it drains the pipe first: the end
// of the log (stop_log), exit() and a return from main (an exit handler), abort() and
// std::terminate (the SIGABRT handler) and a crash (the unhandled-exception filter).
//
// Threads: redirect_output, end_redirect and discard_output run on the window thread (or the
// thread that ends the process); the reader thread only reads the pipe and writes to the log.

namespace velkor {

namespace {

struct Reader {
    HANDLE read_end = nullptr;
    HANDLE thread = nullptr;
    LogWriter* log = nullptr;
};

Reader g_reader;
// Set once the exit paths are hooked; they stay hooked (they do nothing with nothing routed).
bool g_hooked = false;
// Guards against a second drain from another exit path while one runs.
volatile LONG g_draining = 0;

DWORD WINAPI read_pipe(void*) {
    std::string pending;
    char buf[4096];
    DWORD n = 0;
    while (::ReadFile(g_reader.read_end, buf, sizeof buf, &n, nullptr) && n > 0) {
        pending.append(buf, n);
        const std::size_t cut = log_pipe::complete_prefix(pending);
        g_reader.log->write(log_pipe::as_utf8(std::string_view(pending).substr(0, cut)));
        pending.erase(0, cut);
    }
    // ERROR_BROKEN_PIPE: every write end has been closed.
    if (!pending.empty()) g_reader.log->write(log_pipe::as_utf8(pending));
    g_reader.log->flush();
    return 0;
}

// Points the C runtime's descriptors 1 and 2 (and the streams over them) and the process's
// standard handles at `fd`. A windowed program starts without them: the streams are opened on
// NUL first so that each has a descriptor of its own to take the new target.
void point_streams_at(int fd) {
    if (_fileno(stdout) < 0) std::freopen("NUL", "w", stdout);
    if (_fileno(stderr) < 0) std::freopen("NUL", "w", stderr);
    _dup2(fd, _fileno(stdout));
    _dup2(fd, _fileno(stderr));
    ::SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout))));
    ::SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stderr))));
}

bool point_streams_at_null() {
    const int null_fd = _open("NUL", _O_WRONLY | _O_BINARY);
    if (null_fd < 0) return false;
    point_streams_at(null_fd);
    _close(null_fd);
    return true;
}

// Closes this process's write ends and waits (bounded) until the reader has appended
// everything. A child program still holding the pipe is not waited for long.
void drain(DWORD wait_ms) {
    if (!g_reader.thread) return;
    if (::InterlockedExchange(&g_draining, 1) != 0) return;
    std::fflush(stdout);
    std::fflush(stderr);
    point_streams_at_null();
    ::WaitForSingleObject(g_reader.thread, wait_ms);
    ::CloseHandle(g_reader.thread);
    ::CloseHandle(g_reader.read_end);
    g_reader = Reader{};
    ::InterlockedExchange(&g_draining, 0);
}

void drain_at_exit() {
    drain(5000);
}

void drain_on_abort(int) {
    drain(5000);
    // The default action then ends the process as abort() would have.
    std::signal(SIGABRT, SIG_DFL);
    std::raise(SIGABRT);
}

LPTOP_LEVEL_EXCEPTION_FILTER g_previous_filter = nullptr;

LONG WINAPI drain_on_crash(EXCEPTION_POINTERS* info) {
    drain(5000);
    return g_previous_filter ? g_previous_filter(info) : EXCEPTION_CONTINUE_SEARCH;
}

void hook_exit_paths() {
    if (g_hooked) return;
    g_hooked = true;
    std::atexit(drain_at_exit);
    std::signal(SIGABRT, drain_on_abort);
    g_previous_filter = ::SetUnhandledExceptionFilter(drain_on_crash);
}

}  // namespace

bool redirect_output(LogWriter& log) {
    if (g_reader.thread) return false;
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, nullptr, 0)) return false;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(write_end), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(read_end);
        ::CloseHandle(write_end);
        return false;
    }
    g_reader.read_end = read_end;
    g_reader.log = &log;
    g_reader.thread = ::CreateThread(nullptr, 0, read_pipe, nullptr, 0, nullptr);
    if (!g_reader.thread) {
        _close(fd);
        ::CloseHandle(read_end);
        g_reader = Reader{};
        return false;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    point_streams_at(fd);
    _close(fd);
    // The C runtime here has no line buffering (_IOLBF buffers fully): unbuffered streams keep
    // the two streams' lines in the order they were written.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    hook_exit_paths();
    return true;
}

void end_redirect() {
    drain(5000);
}

void discard_output() {
    std::fflush(stdout);
    std::fflush(stderr);
    point_streams_at_null();
}

}  // namespace velkor
