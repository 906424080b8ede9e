/*
 * Splits lines at "|" and reads whole numbers from the fields. The fields are views into the
 * caller's line, which must outlive them. Both number readers share split_sign, which strips white
 * space, takes one optional sign and accepts only ASCII digits after it; malformed text gives
 * nullopt instead of an exception.
 */
#include "sync/wire_fields.h"

#include <limits>

#include "common/unicode.h"

namespace velkor {

// Empty fields are kept: "a||b|" gives "a", "", "b" and "", and an empty line gives one empty
// field.
std::vector<std::string_view> split_fields(std::string_view line) {
    std::vector<std::string_view> out;
    out.reserve(10);
    std::size_t start = 0;
    for (;;) {
        std::size_t bar = line.find('|', start);
        if (bar == std::string_view::npos) {
            out.push_back(line.substr(start));
            return out;
        }
        out.push_back(line.substr(start, bar - start));
        start = bar + 1;
    }
}

// Equals split_fields(line).size() without building the vector.
std::size_t count_fields(std::string_view line) {
    std::size_t n = 1;
    for (char c : line)
        if (c == '|') ++n;
    return n;
}

namespace {

bool ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' ||
           (c >= 0x1c && c <= 0x1f);
}

// Strips white space at both ends. ASCII is handled here; text with other bytes at
// either end goes through the Unicode-aware trim.
std::string_view strip_number(std::string_view t, std::string& scratch) {
    while (!t.empty() && ascii_space(t.front())) t.remove_prefix(1);
    while (!t.empty() && ascii_space(t.back())) t.remove_suffix(1);
    if (!t.empty() &&
        ((static_cast<unsigned char>(t.front()) & 0x80) || (static_cast<unsigned char>(t.back()) & 0x80))) {
        scratch = trim(t);
        // The result now points into scratch, so the caller's string must live as long as the
        // digits are used.
        return scratch;
    }
    return t;
}

struct SignedDigits {
    bool negative = false;
    std::string_view digits;
};

std::optional<SignedDigits> split_sign(std::string_view text, std::string& scratch) {
    std::string_view t = strip_number(text, scratch);
    SignedDigits sd;
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
        sd.negative = t.front() == '-';
        t.remove_prefix(1);
    }
    // A lone sign is no number, nor is "- 5", whose space fails the digit test.
    if (t.empty()) return std::nullopt;
    for (char c : t)
        if (c < '0' || c > '9') return std::nullopt;
    sd.digits = t;
    return sd;
}

}  // namespace

std::optional<std::int64_t> read_whole_number(std::string_view text) {
    std::string scratch;
    auto sd = split_sign(text, scratch);
    if (!sd) return std::nullopt;
    // Accumulate as a negative number so that the most negative value reads too.
    constexpr std::int64_t lo = std::numeric_limits<std::int64_t>::min();
    std::int64_t v = 0;
    for (char c : sd->digits) {
        int d = c - '0';
        // Tests before multiplying that v * 10 - d stays at or above lo. The division rounds
        // toward zero: at v = -922337203685477580 a digit 8 still fits and gives lo exactly, while
        // a 9 is refused.
        if (v < (lo + d) / 10) return std::nullopt;
        v = v * 10 - d;
    }
    if (!sd->negative) {
        // lo has no positive counterpart, so 9223372036854775808 is refused while the same digits
        // after a minus are read.
        if (v == lo) return std::nullopt;
        v = -v;
    }
    return v;
}

std::optional<bool> read_is_zero(std::string_view text) {
    std::string scratch;
    auto sd = split_sign(text, scratch);
    if (!sd) return std::nullopt;
    // No value is built, so length does not matter: "-0" and forty zeros are zero, and a number
    // too big for read_whole_number still gives false.
    return sd->digits.find_first_not_of('0') == std::string_view::npos;
}

}  // namespace velkor
