/*
 * Writes debug lines to an optional observer, standard output and a file, one at a time under a
 * single lock. Callers ask dlog_wanted first, which takes no lock; dlog_line then looks at the
 * observer again under the lock, since it may have changed in between.
 */
#include "sync/debug_log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace velkor {

namespace {

// A function-local static is built at first use, so logging also works while other static objects
// are being set up.
std::mutex& log_mutex() {
    static std::mutex m;
    return m;
}

std::function<void(const std::string&)>& observer() {
    static std::function<void(const std::string&)> o;
    return o;
}

// Mirrors whether an observer is set, so that dlog_wanted need not lock.
std::atomic<bool> observed{false};

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string local_stamp() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

}  // namespace

bool mesh_debug() {
    static const bool on = !env("MESH_DEBUG").empty();
    return on;
}

std::string dlog_path() {
    static const std::string path = [] {
        try {
            std::string base = env("APPDATA");
            if (base.empty()) base = env("HOME");
            if (base.empty()) base = env("USERPROFILE");
            if (base.empty()) return std::string();
            std::filesystem::path dir = std::filesystem::path(base) / "Corvane";
            std::filesystem::create_directories(dir);
            return (dir / "mesh_debug.log").string();
        } catch (...) {
            return std::string();
        }
    }();
    return path;
}

bool dlog_wanted() {
    return mesh_debug() || observed.load();
}

void dlog_line(const std::string& line) {
    try {
        std::lock_guard lock(log_mutex());
        // Runs with the log lock held, so an observer must not log or call dlog_observe itself.
        if (observer()) observer()(line);
        if (!mesh_debug()) return;
        std::fputs(line.c_str(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        const std::string path = dlog_path();
        if (path.empty()) return;
        // Opened and closed for each line, so a line has left the stream's buffer before the next
        // one starts. Binary mode keeps the line feed as one byte on Windows.
        std::ofstream f(path, std::ios::app | std::ios::binary);
        f << local_stamp() << "  " << line << '\n';
    } catch (...) {
        // A debug line is never worth a failure.
    }
}

void dlog_observe(std::function<void(const std::string&)> o) {
    std::lock_guard lock(log_mutex());
    observed = static_cast<bool>(o);
    observer() = std::move(o);
}

}  // namespace velkor
