/*
 * Decides which folder holds the settings and the log, and builds the paths in it. The environment
 * is first gathered into an AppDirInputs, choose_app_dir applies the rule to that record with a
 * write test passed in, and find_app_dir joins the two for the running process. The outcome is
 * kept in one static AppDirs, which settle_app_dirs replaces and config_path and log_path read;
 * until it is settled they answer with the current folder.
 */
#include "app/system/app_dir.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

#include "app/system/platform.h"

namespace velkor {

namespace fs = std::filesystem;

namespace {

// Starts as the folder that is current at the first call, not at program start. app_dirs() hands
// out a reference to this object, so settling again changes what earlier callers see.
AppDirs& settled() {
    static AppDirs dirs{fs::current_path(), std::nullopt};
    return dirs;
}

std::string env_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

fs::path appdata_base(const AppDirInputs& in) {
    if (!in.appdata.empty()) return fs::path(in.appdata);
    return in.user_home;
}

UserDirConvention platform_convention() {
#if defined(_WIN32)
    return UserDirConvention::appdata;
#elif defined(__APPLE__)
    return UserDirConvention::macos;
#else
    return UserDirConvention::xdg;
#endif
}

}  // namespace

bool writable(const fs::path& folder) {
    try {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec || !fs::is_directory(folder)) return false;
        // The process id keeps two instances testing the same folder from deleting each other's
        // probe.
        const fs::path probe = folder / (".velkor_write_test_" + std::to_string(platform::process_id()));
        {
            std::ofstream f(probe, std::ios::binary | std::ios::trunc);
            if (!f) return false;
            f << "ok";
            // Closing here pushes the buffered bytes out, so a full disk shows in the stream
            // state; the destructor would swallow the error.
            f.close();
            if (!f) {
                fs::remove(probe, ec);
                return false;
            }
        }
        return fs::remove(probe, ec) && !ec;
    } catch (...) {
        return false;
    }
}

fs::path home_dir() {
    const char* h = std::getenv(platform::home_variable());
    // A variable set to an empty string counts as unset, and the account's home is asked next.
    if (h && *h) return fs::path(h);
    if (auto home = platform::account_home()) return *home;
    std::error_code ec;
    return fs::current_path(ec);
}

bool installed_copy() {
#ifdef VELKOR_INSTALLED
    return true;
#else
    return false;
#endif
}

AppDirInputs current_app_dir_inputs(const fs::path& program_dir) {
    AppDirInputs in;
    in.installed = installed_copy();
    in.program_dir = program_dir;
    in.user_home = home_dir();
    in.appdata = env_or_empty("APPDATA");
    in.xdg_config_home = env_or_empty("XDG_CONFIG_HOME");
    in.convention = platform_convention();
    return in;
}

fs::path legacy_dir(const AppDirInputs& in) {
    return appdata_base(in) / "VELKOR";
}

std::vector<fs::path> old_config_paths(const AppDirInputs& in) {
    const fs::path base = appdata_base(in);
    return {base / "VELKOR" / "config.json", base / "Trellan" / "config.json"};
}

fs::path user_config_dir(const AppDirInputs& in) {
    switch (in.convention) {
        case UserDirConvention::appdata:
            return legacy_dir(in);
        case UserDirConvention::macos:
            return in.user_home / "Library" / "Application Support" / "VELKOR";
        case UserDirConvention::xdg:
            break;
    }
    const fs::path xdg(in.xdg_config_home);
    // A relative value such as "conf" is passed over and the folder under the home folder is used.
    if (!in.xdg_config_home.empty() && xdg.is_absolute()) return xdg / "VELKOR";
    return in.user_home / ".config" / "VELKOR";
}

AppDirs choose_app_dir(const AppDirInputs& in, const std::function<bool(const fs::path&)>& is_writable) {
    if (in.installed) return {user_config_dir(in), std::nullopt};
    if (is_writable(in.program_dir)) return {in.program_dir, std::nullopt};
    fs::path candidate = legacy_dir(in);
    // With APPDATA empty and the home folder /home/u, an unwritable program folder leads to
    // /home/u/VELKOR, and to /home/u itself when that fails the test too.
    if (!is_writable(candidate)) candidate = in.user_home;
    return {candidate, in.program_dir};
}

fs::path legacy_dir() {
    // The program folder can stay empty because this path depends only on APPDATA and the home
    // folder.
    return legacy_dir(current_app_dir_inputs({}));
}
std::vector<fs::path> old_config_paths() {
    return old_config_paths(current_app_dir_inputs({}));
}

fs::path program_dir() {
    if (auto exe = platform::executable_path()) return exe->parent_path();
    std::error_code ec;
    return fs::current_path(ec);
}

fs::path resource_dir(const fs::path& program_dir, bool installed) {
    if (!installed) return program_dir;
    // An executable in /usr/bin gives /usr/share/velkor.
    return program_dir.parent_path() / "share" / "velkor";
}

AppDirs find_app_dir(const fs::path& program_dir, bool installed) {
    AppDirInputs in = current_app_dir_inputs(program_dir);
    // The caller's flag replaces the build's own, so either rule can be run in any build.
    in.installed = installed;
    AppDirs dirs = choose_app_dir(in, [](const fs::path& p) { return writable(p); });
    if (installed) {
        // Nothing tested (and so created) the per-user folder; a failure shows later as a log
        // that does not start and a "[CONFIG] save failed" line.
        std::error_code ec;
        fs::create_directories(dirs.app_dir, ec);
    }
    return dirs;
}

AppDirs find_app_dir(const fs::path& program_dir) {
    return find_app_dir(program_dir, installed_copy());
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
