/*
 * Makes a uniquely named folder, writes whole files into it and deletes it again; the first two
 * report failure by exception, the removal swallows it.
 */
#include "audio/scratch_dir.h"

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <system_error>

#include "audio/audio_error.h"

#if !defined(_WIN32)
#include <stdlib.h>
#endif

namespace velkor {

std::filesystem::path make_scratch_dir(const std::string& prefix, const std::filesystem::path& root) {
    const std::filesystem::path base = root.empty() ? std::filesystem::temp_directory_path() : root;
#if !defined(_WIN32)
    // mkdtemp overwrites the six X's in place, so templ holds the real name afterwards.
    std::string templ = (base / (prefix + "XXXXXX")).string();
    if (!::mkdtemp(templ.data())) throw os_error(errno);  // mode 0700
    return templ;
#else
    static const char chars[] = "abcdefghijklmnopqrstuvwxyz0123456789_";
    std::random_device rd;
    std::mt19937 gen(rd());
    // The bounds are inclusive and sizeof counts the closing NUL: 38 bytes give indices 0 to 36.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof chars - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix;
        for (int i = 0; i < 8; ++i) name += chars[pick(gen)];
        std::filesystem::path dir = base / name;
        std::error_code ec;
        // An existing folder gives false without an error, so another name is tried.
        if (std::filesystem::create_directory(dir, ec)) return dir;
        if (ec) throw std::system_error(ec);
    }
    throw os_error(EEXIST);
#endif
}

void write_file(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
#if defined(_WIN32)
    std::FILE* f = ::_wfopen(file.c_str(), L"wb");
#else
    std::FILE* f = std::fopen(file.c_str(), "wb");
#endif
    if (!f) throw os_error(errno);
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    int err = ok ? 0 : errno;
    // fclose flushes what is still buffered, so a full disk may show only here; an earlier write
    // error keeps its own errno.
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) throw os_error(err ? err : EIO);
}

void remove_tree_quietly(const std::filesystem::path& dir) noexcept {
    if (dir.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace velkor
