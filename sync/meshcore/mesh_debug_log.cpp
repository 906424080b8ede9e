/*
 * Passes finished debug lines to an optional observer and, when the environment switch is on, to
 * standard output and an appended file. The switch and the path are function-local statics, worked
 * out at first use and then kept. The observer and the file each have their own mutex, and an
 * atomic flag lets callers skip the observer's when none is set.
 */
#include "sync/meshcore/mesh_debug_log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "common/local_time.h"

namespace velkor {

namespace {

bool read_mesh_debug() {
    const char* v = std::getenv("MESH_DEBUG");
    // A variable that is set but empty counts as off.
    return v && *v;
}

std::mutex observer_mutex;
std::function<void(const std::string&)> observer;
std::atomic<bool> observed{false};

std::string compute_path() {
    try {
        const char* appdata = std::getenv("APPDATA");
        std::filesystem::path base;
        if (appdata && *appdata) {
            base = appdata;
        } else {
            const char* home = std::getenv("HOME");
            if (!home || !*home) return {};
            base = home;
        }
        std::filesystem::path dir = base / "Corvane";
        std::filesystem::create_directories(dir);
        if (!std::filesystem::is_directory(dir)) return {};
        return (dir / "mesh_debug.log").string();
    } catch (...) {
        return {};
    }
}

}  // namespace

bool mesh_debug() {
    static const bool on = read_mesh_debug();
    return on;
}

std::string dlog_path() {
    static const std::string path = compute_path();
    return path;
}

std::string local_stamp() {
    const std::tm tm = local_tm(std::time(nullptr));
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

void dlog_observe(std::function<void(const std::string&)> o) {
    std::lock_guard lock(observer_mutex);
    // Flag and function change under one lock; an empty function clears the flag.
    observed = static_cast<bool>(o);
    observer = std::move(o);
}

bool dlog_wanted() {
    return mesh_debug() || observed.load();
}

void dlog_line(std::string_view line) {
    if (observed.load()) {
        // The observer runs with this mutex held, so it must not log or call dlog_observe itself.
        // It is tested again under the lock because it may have been removed since the flag was
        // read.
        std::lock_guard lock(observer_mutex);
        try {
            if (observer) observer(std::string(line));
        } catch (...) {
        }
    }
    if (!mesh_debug()) return;
    std::string out(line);
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    const std::string& path = dlog_path();
    if (path.empty()) return;
    // Lines of several transports go to one file: one writer at a time.
    static std::mutex mu;
    std::lock_guard lock(mu);
    try {
        // Opened anew for each line, so the file is closed again before the next writer enters;
        // binary mode keeps the line end a single byte.
        std::ofstream f(path, std::ios::app | std::ios::binary);
        f << local_stamp() << "  " << out;
    } catch (...) {
    }
}

}  // namespace velkor
