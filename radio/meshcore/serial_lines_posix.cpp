/*
 * Sets DTR and RTS through the termios modem-control ioctls, one line per call.
 */
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "radio/meshcore/link.h"
#include "radio/meshcore/serial_lines.h"

namespace velkor::meshcore {

namespace {
void set_line(int fd, int line, bool on, const char* name) {
    int bits = line;
    // TIOCMBIS and TIOCMBIC change only the bits passed in, so setting one line leaves the other
    // as it was.
    if (::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits) == 0) return;
    // Pseudo-terminals and some adapters have no modem lines: nothing to set.
    if (errno == ENOTTY || errno == EINVAL) return;
    throw RadioError(std::string("cannot set ") + name + ": " + std::strerror(errno));
}
}  // namespace

void set_serial_lines(asio::serial_port::native_handle_type port, bool dtr, bool rts) {
    // DTR goes first; if it throws, RTS is not touched.
    set_line(port, TIOCM_DTR, dtr, "DTR");
    set_line(port, TIOCM_RTS, rts, "RTS");
}

}  // namespace velkor::meshcore
