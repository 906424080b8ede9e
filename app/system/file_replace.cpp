#include "app/system/file_replace.h"

#include <cerrno>
#include <cstdio>

namespace velkor {

namespace fs = std::filesystem;

std::error_code replace_file(const fs::path& path, std::string_view text) {
    fs::path tmp = path;
    tmp += ".tmp";
    errno = 0;
    std::FILE* f = std::fopen(tmp.string().c_str(), "wb");
    if (!f) return {errno ? errno : EIO, std::generic_category()};
    std::error_code ec;
    if (std::fwrite(text.data(), 1, text.size(), f) != text.size())
        ec = {errno ? errno : EIO, std::generic_category()};
    if (std::fclose(f) != 0 && !ec) ec = {errno ? errno : EIO, std::generic_category()};
    // filesystem::rename replaces an existing file on every platform (the C library's rename
    // does not on Windows).
    if (!ec) fs::rename(tmp, path, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(tmp, ignored);  // ours: it was opened above
    }
    return ec;
}

}  // namespace velkor
