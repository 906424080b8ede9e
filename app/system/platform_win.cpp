#include <shlobj.h>
#include <windows.h>

#include <string>

#include "app/system/platform.h"

namespace velkor::platform {

long process_id() {
    return static_cast<long>(::GetCurrentProcessId());
}

std::optional<std::filesystem::path> account_home() {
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
        if (n < buf.size()) {
            buf.resize(n);
            return std::filesystem::path(buf);
        }
        buf.resize(buf.size() * 2);  // truncated: try a larger buffer
    }
}

}  // namespace velkor::platform
