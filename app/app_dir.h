// The app folder: where config.json and (packaged build) VELKOR.log live.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace velkor {

namespace fs = std::filesystem;

struct AppDirs {
    fs::path app_dir;                      // the app folder in use
    std::optional<fs::path> fallback_from; // the program's own folder when it was unwritable
};

// True when the folder (and any missing parents) can be created and a scratch file
// ".velkor_write_test_<pid>" can be written in it and deleted again. Reports nothing.
bool writable(const fs::path& folder);

// The user's home folder (HOME, else the password database, else the current folder).
fs::path home_dir();

// "VELKOR" under the folder named by APPDATA, or under the home folder when APPDATA is unset or
// empty.
fs::path legacy_dir();

// Earlier settings files, newest first: APPDATA/VELKOR/config.json, APPDATA/Trellan/config.json
// (the home folder standing in for an unset APPDATA).
std::vector<fs::path> old_config_paths();

// The folder holding the running executable.
fs::path program_dir();

// home when writable; else legacy_dir() when writable; else the home folder untested. A fallback
// remembers `home` in fallback_from.
AppDirs find_app_dir(const fs::path& home);

// The folder settled once at start-up (tests settle their own temporary one).
void settle_app_dirs(AppDirs dirs);
const AppDirs& app_dirs();
fs::path config_path();  // config.json in the app folder
fs::path log_path();     // VELKOR.log in the app folder

}  // namespace velkor
