/*
 * Stands in for a message with blocks that roughly show its length.
 */
#include "app/panels/placeholder.h"

#include <algorithm>

#include "common/unicode.h"

namespace velkor {

std::string placeholder(std::string_view text) {
    // 11 characters give 5 blocks, 4 give 3.
    const std::size_t n = std::clamp<std::size_t>(char_count(text) / 2, 3, 24);
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += "\u2592";
    out += "  (click to reveal)";
    return out;
}

}  // namespace velkor
