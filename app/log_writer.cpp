/*
 * Routes the process's standard output and error into a stamped log file. start_log rotates and
 * opens the file, then puts the write end of a pipe in place of both descriptors; a reader thread
 * runs pump, which cuts the bytes at character boundaries and passes them to the LogWriter. Direct
 * writes share that writer with the reader, so its mutex guards the file and the line state.
 * stop_log has to redirect both descriptors before joining, because the reader runs until the pipe
 * ends.
 */
#include "app/log_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <system_error>
#include <thread>

#include "app/constants.h"
#include "app/local_time.h"
#include "common/unicode.h"

namespace velkor {

namespace fs = std::filesystem;

LogWriter::LogWriter(std::FILE* file) : file_(file) {}

LogWriter::~LogWriter() {
    if (file_) std::fclose(file_);
}

std::string LogWriter::stamp() {
    return log_stamp();
}

void LogWriter::write(std::string_view text) {
    if (text.empty()) return;
    std::lock_guard lock(mu_);
    if (!file_) return;
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
        // A stamp is added when a line's first byte arrives, and the flag carries over between
        // calls. Writing "ab" at a line start and then "c\nd" gives two stamped lines, "abc" and
        // "d".
        if (at_line_start_) out += stamp();
        out.append(text.substr(pos, end - pos));
        at_line_start_ = text[end - 1] == '\n';
        pos = end;
    }
    std::fwrite(out.data(), 1, out.size(), file_);
    std::fflush(file_);
}

void LogWriter::flush() {
    std::lock_guard lock(mu_);
    if (file_) std::fflush(file_);
}

// Keeps one older generation, since the rename replaces an existing .old file. A missing log
// counts as success, and a log of exactly max_bytes stays in place.
bool rotate_log(const fs::path& log, long long max_bytes) {
    std::error_code ec;
    if (!fs::exists(log, ec)) return true;
    const auto size = fs::file_size(log, ec);
    if (ec) return false;
    if (static_cast<long long>(size) <= max_bytes) return true;
    fs::path old = log;
    old += ".old";
    fs::rename(log, old, ec);
    return !ec;
}

std::string record_line(std::string_view level, std::string_view component, std::string_view message) {
    std::string s(level);
    s += ':';
    s += component;
    s += ':';
    s += message;
    return s;
}

namespace {

std::unique_ptr<LogWriter> g_log;
std::thread g_reader;

// Length of the longest prefix of s that does not end inside a UTF-8 sequence.
std::size_t complete_prefix(const std::string& s) {
    // Steps back over at most three continuation bytes to find the lead byte. For 61 E2 82, back
    // is 1 and the lead E2 needs 3 bytes where only 2 are there, so the result is 1 and the last
    // two bytes wait for the next read.
    std::size_t n = s.size();
    std::size_t back = 0;
    while (back < 3 && back < n && (static_cast<unsigned char>(s[n - 1 - back]) & 0xC0) == 0x80) ++back;
    if (back < n) {
        unsigned char lead = static_cast<unsigned char>(s[n - 1 - back]);
        std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (need > back + 1 && need <= 4) return n - 1 - back;
    }
    return n;
}

// Text as valid UTF-8: bytes that do not decode become U+FFFD.
std::string as_utf8(std::string_view bytes) {
    return to_utf8(to_u32(bytes));
}

void pump(int fd, LogWriter* log) {
    std::string pending;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buf, static_cast<std::size_t>(n));
        std::size_t cut = complete_prefix(pending);
        log->write(as_utf8(std::string_view(pending).substr(0, cut)));
        pending.erase(0, cut);
    }
    // A character cut off by the end of the stream is still logged, as replacement characters,
    // rather than dropped.
    if (!pending.empty()) log->write(as_utf8(pending));
    ::close(fd);
}

}  // namespace

bool start_log(const AppDirs& dirs) {
    const fs::path path = dirs.app_dir / "VELKOR.log";
    if (!rotate_log(path, LOG_MAX)) return false;
    std::FILE* f = std::fopen(path.c_str(), "ab");
    if (!f) return false;
    g_log = std::make_unique<LogWriter>(f);

    int fds[2];
    // Without a pipe the program still runs with its output where it was, and only direct writes
    // reach the log.
    if (::pipe2(fds, O_CLOEXEC) == 0) {
        // Text buffered so far belongs to the old destination, so it must leave before the
        // descriptors change.
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(fds[1], STDOUT_FILENO);
        ::dup2(fds[1], STDERR_FILENO);
        ::close(fds[1]);
        // Stdout to a pipe would normally be buffered in full blocks, which would delay log lines
        // and their stamps.
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
        std::setvbuf(stderr, nullptr, _IONBF, 0);
        g_reader = std::thread(pump, fds[0], g_log.get());
    }

    g_log->write(std::string(60, '=') + "\n");
    g_log->write(std::string(APP_TITLE) + " v" + std::string(VERSION) +
                 " starting  (folder: " + dirs.app_dir.string() + ")\n");
    if (dirs.fallback_from)
        g_log->write("App folder not writable: " + dirs.fallback_from->string() + "  - using " +
                     dirs.app_dir.string() + "\n");
    return true;
}

void discard_output() {
    std::fflush(stdout);
    std::fflush(stderr);
    int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd < 0) return;
    ::dup2(null_fd, STDOUT_FILENO);
    ::dup2(null_fd, STDERR_FILENO);
    ::close(null_fd);
}

void stop_log() {
    if (!g_log) return;
    // Pushes the last buffered text into the pipe while the descriptors still lead there.
    std::fflush(stdout);
    std::fflush(stderr);
    if (g_reader.joinable()) {
        // Closing every write end of the pipe lets the reader drain it and finish.
        int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null_fd >= 0) {
            ::dup2(null_fd, STDOUT_FILENO);
            ::dup2(null_fd, STDERR_FILENO);
            ::close(null_fd);
            g_reader.join();
        } else {
            // The write ends are still open here, so the reader would see no end and a join would
            // hang.
            g_reader.detach();
        }
    }
    // The writer is kept alive, so active_log stays valid and a detached reader can go on using
    // it.
    g_log->flush();
}

LogWriter* active_log() {
    return g_log.get();
}

}  // namespace velkor
