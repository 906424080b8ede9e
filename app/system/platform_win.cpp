/*
 * Answers the platform questions with Win32 calls, keeping paths in wide characters and mapping
 * system error codes to errno values.
 */
#include <shlobj.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "app/system/platform.h"

namespace velkor::platform {

long process_id() {
    return static_cast<long>(::GetCurrentProcessId());
}

std::optional<std::filesystem::path> account_home() {
    // The shell allocates this string and the caller has to free it, whether the call succeeded or
    // not; CoTaskMemFree accepts null.
    PWSTR path = nullptr;
    std::optional<std::filesystem::path> out;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &path)) && path)
        out = std::filesystem::path(path);
    ::CoTaskMemFree(path);
    return out;
}

const char* home_variable() {
    return "USERPROFILE";
}

std::optional<std::filesystem::path> executable_path() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return std::nullopt;
        // A result equal to the buffer size means the path was cut off: with 260 characters, n =
        // 260 doubles the buffer to 520. A smaller n is the length without the terminator.
        if (n < buf.size()) {
            buf.resize(n);
            return std::filesystem::path(buf);
        }
        buf.resize(buf.size() * 2);  // truncated: try a larger buffer
    }
}

std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
    const std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
    return ::_wfopen(path.c_str(), wide_mode.c_str());
}

int replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
    switch (::GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return ENOENT;
        // A file that another program holds open or locked is reported like a refused permission.
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EACCES;
        case ERROR_DISK_FULL:
            return ENOSPC;
        default:
            return EIO;
    }
}

}  // namespace velkor::platform
