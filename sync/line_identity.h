// A stable identity for every copy of one sync line, on which a relay recognises a
// line it has already passed on:
//   record line     "v1:" + station field + ":" + seq field, exactly as written
//   chat line       "chat1:" + message id field, exactly as written (must be non-empty)
//   heartbeat line  "hb1:" + first 16 hex digits of the SHA-1 of the whole line
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velkor {

// None for any other line, an empty line, or a line of a known kind with the wrong shape.
std::optional<std::string> wire_identity(std::string_view line);

}  // namespace velkor
