#include <windows.h>

#include <filesystem>
#include <system_error>

#include "sync/transports/bus_append.h"

namespace velkor {

// FILE_APPEND_DATA alone makes every WriteFile an append at the current end of the file, the
// Windows counterpart of O_APPEND. The file takes the folder's default security (the
// counterpart of 0644 there: the owner writes, others read as the folder allows).
void append_bus_line(const std::string& path, std::string_view bytes) {
    const std::wstring wide = std::filesystem::u8path(path).wstring();
    HANDLE h =
        ::CreateFileW(wide.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), "open " + path);
    }
    DWORD written = 0;
    const BOOL ok = ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    const DWORD err = ::GetLastError();
    ::CloseHandle(h);
    if (!ok) throw std::system_error(static_cast<int>(err), std::system_category(), "write " + path);
    if (written != bytes.size()) {
        throw std::system_error(std::make_error_code(std::errc::io_error), "short write " + path);
    }
}

}  // namespace velkor
