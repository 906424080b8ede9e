// The few operating-system facts the terminal's start-up needs, one file per platform
// (platform_posix.cpp, platform_win.cpp) chosen by CMake; the logic that uses them is shared.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>

namespace velkor::platform {

// The running process's id (for scratch-file names).
long process_id();

// The user's home folder as the system's account records give it, when they give one (the HOME
// / USERPROFILE variable is read by the caller first).
std::optional<std::filesystem::path> account_home();

// The environment variable naming the home folder on this platform.
const char* home_variable();

// The running executable's full path, when the system says.
std::optional<std::filesystem::path> executable_path();

// fopen by path: the path in the system's own form (wide on Windows), so that a folder named in
// any language opens.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// Moves `from` to `to`, replacing `to` when it exists. 0, or an errno value.
int replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace velkor::platform
