// The app folder: where config.json and (packaged build) VELKOR.log live.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velkor {

struct AppDirs {
    std::filesystem::path app_dir;                       // the app folder in use
    std::optional<std::filesystem::path> fallback_from;  // the program's own folder when it was unwritable
};

// Where a platform keeps a user's per-program settings.
enum class UserDirConvention {
    xdg,      // $XDG_CONFIG_HOME/VELKOR, ~/.config/VELKOR when unset (Linux and other Unix)
    appdata,  // %APPDATA%\VELKOR (Windows)
    macos,    // ~/Library/Application Support/VELKOR
};

// Everything the app-folder rule looks at, read once from the process (current_app_dir_inputs)
// so that the rule itself is a pure function that tests can drive with any case.
struct AppDirInputs {
    bool installed = false;             // an installed copy (system package), not a portable folder
    std::filesystem::path program_dir;  // the program's own folder
    std::filesystem::path user_home;    // the user's home folder
    std::string appdata;                // APPDATA; empty when unset
    std::string xdg_config_home;        // XDG_CONFIG_HOME; empty when unset
    UserDirConvention convention = UserDirConvention::xdg;
};

// True when the folder (and any missing parents) can be created and a scratch file
// ".velkor_write_test_<pid>" can be written in it and deleted again. Reports nothing.
bool writable(const std::filesystem::path& folder);

// The user's home folder (HOME, else the password database, else the current folder).
std::filesystem::path home_dir();

// True in a build made for installing (the VELKOR_INSTALLED option): the app folder is then the
// per-user folder of the platform, because the program's own folder belongs to the system.
bool installed_copy();

// The inputs of the rule as this process sees them (installed taken from installed_copy()).
AppDirInputs current_app_dir_inputs(const std::filesystem::path& program_dir);

// "VELKOR" under APPDATA, or under the home folder when APPDATA is empty.
std::filesystem::path legacy_dir(const AppDirInputs& in);

// Earlier settings files, newest first: APPDATA/VELKOR/config.json, APPDATA/Trellan/config.json
// (the home folder standing in for an empty APPDATA).
std::vector<std::filesystem::path> old_config_paths(const AppDirInputs& in);

// The per-user folder by the platform's convention. XDG_CONFIG_HOME counts only when it is an
// absolute path, as the XDG rules say.
std::filesystem::path user_config_dir(const AppDirInputs& in);

// The folder rule. An installed copy uses user_config_dir() without a test and never falls back.
// A portable copy uses its own folder when writable; else legacy_dir() when writable; else the
// home folder untested, remembering its own folder in fallback_from. `is_writable` is asked
// only about the folders the rule needs to know about.
AppDirs choose_app_dir(const AppDirInputs& in,
                       const std::function<bool(const std::filesystem::path&)>& is_writable);

// The same on the process's environment (the two below use it too).
std::filesystem::path legacy_dir();
std::vector<std::filesystem::path> old_config_paths();

// The folder holding the running executable.
std::filesystem::path program_dir();

// Where the files that ship with the program (VELKOR.ico) are: beside the executable in a
// portable copy, <prefix>/share/velkor in an installed one.
std::filesystem::path resource_dir(const std::filesystem::path& program_dir, bool installed);

// choose_app_dir on this process with the real write test; an installed copy's folder is
// created here, since nothing tested (and so created) it.
AppDirs find_app_dir(const std::filesystem::path& program_dir, bool installed);
AppDirs find_app_dir(const std::filesystem::path& program_dir);  // installed = installed_copy()

// The folder settled once at start-up (tests settle their own temporary one).
void settle_app_dirs(AppDirs dirs);
const AppDirs& app_dirs();
std::filesystem::path config_path();  // config.json in the app folder
std::filesystem::path log_path();     // VELKOR.log in the app folder

}  // namespace velkor
