/*
 * Answers the platform questions with POSIX calls, reporting failure as an empty optional, a null
 * FILE pointer or an errno value.
 */
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "app/system/platform.h"

namespace velkor::platform {

long process_id() {
    return static_cast<long>(::getpid());
}

std::optional<std::filesystem::path> account_home() {
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir)
        return std::filesystem::path(pw->pw_dir);
    return std::nullopt;
}

const char* home_variable() {
    return "HOME";
}

std::optional<std::filesystem::path> executable_path() {
    std::error_code ec;
    // Where /proc is not available, read_symlink sets ec instead of throwing, and the caller gets
    // no path.
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::nullopt;
    return exe;
}

std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

int replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    errno = 0;
    if (std::rename(from.c_str(), to.c_str()) == 0) return 0;
    // A failed rename must not return 0, which means success, so EIO stands in when errno was left
    // at 0.
    return errno ? errno : EIO;
}

}  // namespace velkor::platform
