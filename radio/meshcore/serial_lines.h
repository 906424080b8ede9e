// The modem control lines of an open serial port. Boards wire DTR and RTS to
// their reset and boot pins, and some firmware answers only with DTR asserted,
// so both are set on purpose right after the port is opened. The calls differ
// by platform: serial_lines_posix.cpp (termios ioctl) and serial_lines_win.cpp
// (EscapeCommFunction), chosen by CMake.
#pragma once

#include <asio/serial_port.hpp>

namespace velkor::meshcore {

// Asserts or clears DTR and RTS. A port without modem lines (a pseudo-terminal,
// some adapters) is left as it is. Throws RadioError when the port refuses.
// Called on the thread that owns the port (the client's loop thread).
void set_serial_lines(asio::serial_port::native_handle_type port, bool dtr, bool rts);

}  // namespace velkor::meshcore
