// Splitting received text into lines at every Unicode line boundary.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velkor {

// True for the code points split_lines breaks at: LF, CR, VT, FF, 0x1C-0x1E, U+0085, U+2028
// and U+2029.
bool is_line_break(char32_t c);

// Breaks UTF-8 text at LF, CR, CR LF, VT, FF, 0x1C-0x1E, U+0085, U+2028 and U+2029,
// trims each line of Unicode white space and skips empty lines.
std::vector<std::string> split_lines(std::string_view utf8);

}  // namespace velkor
