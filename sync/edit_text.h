// Operator text as a station keeps it and sends it: every bus splits received text at the
// Unicode line boundaries and receivers trim what is left, so a field that holds one of those
// characters or ends in white space would arrive changed, or as two broken lines.
#pragma once

#include <string>
#include <string_view>

namespace velkor {

// The text with VT, FF, FS, GS, RS, NEL, U+2028 and U+2029 each turned into a blank and
// trailing Unicode white space dropped. Line feed and carriage return stay: the record line
// escapes them (the chat line turns them into blanks itself).
std::string edit_text(std::string_view utf8);

}  // namespace velkor
