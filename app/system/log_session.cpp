/*
 * Keeps one process-wide log writer: starting rotates and opens the file, routes standard output
 * and error into the writer and prints the banner; stopping ends the routing, then flushes.
 */
#include "app/system/log_session.h"

#include <memory>

#include "app/system/log_redirect.h"
#include "app/system/platform.h"
#include "app/system/version.h"

namespace velkor {

namespace fs = std::filesystem;

namespace {

std::unique_ptr<LogWriter> g_log;

}  // namespace

bool start_log(const AppDirs& dirs) {
    const fs::path path = dirs.app_dir / "VELKOR.log";
    // Rotation comes before the open, so that the new handle belongs to the fresh file and not to
    // the one being renamed.
    if (!rotate_log(path, LOG_MAX)) return false;
    std::FILE* f = platform::open_file(path, "ab");
    if (!f) return false;
    g_log = std::make_unique<LogWriter>(f);
    redirect_output(*g_log);

    g_log->write(std::string(60, '=') + "\n");
    g_log->write(std::string(APP_TITLE) + " v" + std::string(VERSION) +
                 " starting  (folder: " + dirs.app_dir.string() + ")\n");
    if (dirs.fallback_from)
        g_log->write("App folder not writable: " + dirs.fallback_from->string() + "  - using " +
                     dirs.app_dir.string() + "\n");
    return true;
}

void stop_log() {
    if (!g_log) return;
    end_redirect();
    // The writer is flushed but not destroyed, so active_log() still returns it afterwards.
    g_log->flush();
}

LogWriter* active_log() {
    return g_log.get();
}

}  // namespace velkor
