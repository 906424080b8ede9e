// The one platform call of the file bus: appending a line to the bus file with a single write,
// creating the file with permission bits 0644 when it is missing.
#pragma once

#include <string>
#include <string_view>

namespace velkor {

// Opens `path` for appending (created 0644 if missing), writes `bytes` with one write call and
// closes the file again, also after a failed write. Throws std::system_error on failure.
// Several writers in one process or several never interleave within one short line: the
// operating system makes an append of one write atomic.
void append_bus_line(const std::string& path, std::string_view bytes);

}  // namespace velkor
