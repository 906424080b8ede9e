/*
 * Turns bytes into hex text and back. The parser keeps the first digit of a pair in `high` until
 * the second arrives, with -1 meaning that it stands between bytes; empty text gives an empty
 * vector.
 */
#include "radio/meshcore/byte_io.h"

#include <stdexcept>

namespace velkor::meshcore {

std::string to_hex(ByteSpan b) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(b.size() * 2);
    for (std::uint8_t c : b) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0x0F]);
    }
    return out;
}

namespace {
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

ByteVec from_hex(std::string_view hex) {
    ByteVec out;
    int high = -1;
    for (char c : hex) {
        if (c == ' ') {
            // "a7 11" passes, "a 7" does not; leading and repeated spaces are skipped.
            if (high >= 0) throw std::invalid_argument("hex: space inside a byte");
            continue;
        }
        int d = hex_digit(c);
        if (d < 0) throw std::invalid_argument("hex: not a hex digit");
        if (high < 0) {
            high = d;
        } else {
            // For "a7", high is 10 and d is 7: 10 << 4 | 7 = 167.
            out.push_back(static_cast<std::uint8_t>(high << 4 | d));
            high = -1;
        }
    }
    if (high >= 0) throw std::invalid_argument("hex: odd number of digits");
    return out;
}

}  // namespace velkor::meshcore
