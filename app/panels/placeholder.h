// What the Net log shows for a hidden message instead of its text.
//
// Plain function; any thread.
#pragma once

#include <string>
#include <string_view>

namespace velkor {

// n medium-shade blocks (n = characters / 2, at least 3, at most 24) followed by
// "  (click to reveal)".
std::string placeholder(std::string_view text);

}  // namespace velkor
