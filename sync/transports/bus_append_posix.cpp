/*
 * Opens, writes and closes the file for each line, turning a failed open or write, or a short
 * write, into std::system_error.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "sync/transports/bus_append.h"

namespace velkor {

void append_bus_line(const std::string& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + path);
    ssize_t n;
    // EINTR means that a signal came before any byte was written, so retrying cannot duplicate
    // data.
    do {
        n = ::write(fd, bytes.data(), bytes.size());
    } while (n < 0 && errno == EINTR);
    // Saved first because close() may overwrite errno.
    const int write_errno = errno;
    ::close(fd);
    if (n < 0) throw std::system_error(write_errno, std::generic_category(), "write " + path);
    if (static_cast<std::size_t>(n) != bytes.size()) {
        throw std::system_error(std::make_error_code(std::errc::io_error), "short write " + path);
    }
}

}  // namespace velkor
