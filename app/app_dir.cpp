/*
 * Chooses the folder that holds the settings and the log by really writing to it, and keeps the
 * choice in one process-wide object. find_app_dir() only works out an answer; nothing is kept
 * until settle_app_dirs() stores it. Until then app_dirs(), config_path() and log_path() answer
 * with the folder that was current when the object was first used, so settling has to come before
 * the paths are read.
 */
#include "app/app_dir.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

#include "app/platform.h"

namespace velkor {

namespace {

AppDirs& settled() {
    static AppDirs dirs{fs::current_path(), std::nullopt};
    return dirs;
}

fs::path appdata_base() {
    const char* a = std::getenv("APPDATA");
    if (a && *a) return fs::path(a);
    return home_dir();
}

}  // namespace

bool writable(const fs::path& folder) {
    try {
        std::error_code ec;
        fs::create_directories(folder, ec);
        // The error code decides, not the return value: create_directories() also returns false
        // when the folder already exists.
        if (ec || !fs::is_directory(folder)) return false;
        // The process id keeps two running copies from writing and deleting each other's probe.
        const fs::path probe = folder / (".velkor_write_test_" + std::to_string(platform::process_id()));
        {
            std::ofstream f(probe, std::ios::binary | std::ios::trunc);
            if (!f) return false;
            f << "ok";
            // Closed by hand because buffered bytes may reach the disk only now: a full disk shows
            // up in the check below, while the destructor would swallow the error. Windows also
            // refuses to delete a file that is still open.
            f.close();
            if (!f) {
                fs::remove(probe, ec);
                return false;
            }
        }
        // A folder where files can be created but not deleted counts as unwritable.
        return fs::remove(probe, ec) && !ec;
    } catch (...) {
        return false;
    }
}

fs::path home_dir() {
    const char* h = std::getenv(platform::home_variable());
    if (h && *h) return fs::path(h);
    if (auto home = platform::account_home()) return *home;
    std::error_code ec;
    return fs::current_path(ec);
}

fs::path legacy_dir() {
    return appdata_base() / "VELKOR";
}

std::vector<fs::path> old_config_paths() {
    const fs::path base = appdata_base();
    return {base / "VELKOR" / "config.json", base / "Trellan" / "config.json"};
}

fs::path program_dir() {
    if (auto exe = platform::executable_path()) return exe->parent_path();
    std::error_code ec;
    return fs::current_path(ec);
}

AppDirs find_app_dir(const fs::path& home) {
    if (writable(home)) return {home, std::nullopt};
    fs::path candidate = legacy_dir();
    if (!writable(candidate)) candidate = home_dir();
    return {candidate, home};
}

void settle_app_dirs(AppDirs dirs) {
    settled() = std::move(dirs);
}
const AppDirs& app_dirs() {
    return settled();
}
fs::path config_path() {
    return settled().app_dir / "config.json";
}
fs::path log_path() {
    return settled().app_dir / "VELKOR.log";
}

}  // namespace velkor
