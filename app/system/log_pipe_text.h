// The text that the log's pipe carries, cut where the log can take it: whole UTF-8 sequences,
// bytes that do not decode replaced. Shared by the platforms' log redirects.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/unicode.h"

namespace velkor::log_pipe {

// Length of the longest prefix of s that does not end inside a UTF-8 sequence.
inline std::size_t complete_prefix(const std::string& s) {
    std::size_t n = s.size();
    std::size_t back = 0;
    while (back < 3 && back < n && (static_cast<unsigned char>(s[n - 1 - back]) & 0xC0) == 0x80) ++back;
    if (back < n) {
        unsigned char lead = static_cast<unsigned char>(s[n - 1 - back]);
        std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (need > back + 1 && need <= 4) return n - 1 - back;
    }
    return n;
}

// Text as valid UTF-8: bytes that do not decode become U+FFFD.
inline std::string as_utf8(std::string_view bytes) {
    return to_utf8(to_u32(bytes));
}

}  // namespace velkor::log_pipe
