/*
 * Decodes the text to code points, cuts it at each line boundary and re-encodes the pieces that
 * are not blank after trimming.
 */
#include "common/lines.h"

#include "common/unicode.h"

namespace velkor {

bool is_line_break(char32_t c) {
    switch (c) {
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x1C:
        case 0x1D:
        case 0x1E:
        case 0x85:
        case 0x2028:
        case 0x2029:
            return true;
        default:
            return false;
    }
}

std::vector<std::string> split_lines(std::string_view utf8) {
    std::vector<std::string> lines;
    // Breaks are sought in code points because U+0085 and U+2028 take two and three bytes in
    // UTF-8.
    const std::u32string cps = to_u32(utf8);
    std::size_t start = 0;
    auto flush = [&](std::size_t end) {
        std::string line = trim(to_utf8(std::u32string_view(cps).substr(start, end - start)));
        if (!line.empty()) lines.push_back(std::move(line));
    };
    for (std::size_t i = 0; i < cps.size(); ++i) {
        if (!is_line_break(cps[i])) continue;
        flush(i);
        // CR LF counts as one boundary.
        if (cps[i] == 0x0D && i + 1 < cps.size() && cps[i + 1] == 0x0A) ++i;
        // For a, CR, LF, b the CR at 1 ends the first line, i moves to the LF at 2 and start
        // becomes 3, where b begins.
        start = i + 1;
    }
    if (start < cps.size()) flush(cps.size());
    return lines;
}

}  // namespace velkor
