/*
 * Sets DTR and RTS through EscapeCommFunction, one call per line.
 */
#include <windows.h>

#include <string>

#include "radio/meshcore/link.h"
#include "radio/meshcore/serial_lines.h"

namespace velkor::meshcore {

namespace {
// The function code names both the line and its new state, such as SETDTR or CLRDTR; the name
// serves only the error text.
void set_line(HANDLE port, DWORD function, const char* name) {
    if (::EscapeCommFunction(port, function)) return;
    // Virtual ports without modem lines refuse the call: nothing to set.
    const DWORD error = ::GetLastError();
    if (error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED) return;
    throw RadioError(std::string("cannot set ") + name + ": Windows error " + std::to_string(error));
}
}  // namespace

void set_serial_lines(asio::serial_port::native_handle_type port, bool dtr, bool rts) {
    // A failure here throws before RTS is changed.
    set_line(port, dtr ? SETDTR : CLRDTR, "DTR");
    set_line(port, rts ? SETRTS : CLRRTS, "RTS");
}

}  // namespace velkor::meshcore
