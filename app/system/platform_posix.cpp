#include <pwd.h>
#include <unistd.h>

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
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::nullopt;
    return exe;
}

}  // namespace velkor::platform
