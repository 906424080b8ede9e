/*
 * Converts between UTF-8 and code points and answers questions about characters from ICU's tables.
 * decode_utf8 is the one strict decoder; next_cp wraps it so that a malformed byte counts as one
 * U+FFFD, and to_u32, char_count and char_prefix all step through it, so their counts agree. trim
 * works on the decoded text and encodes it back, which replaces malformed bytes.
 */
#include "common/unicode.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace velkor {

bool decode_utf8(std::string_view s, std::size_t& i, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        cp = b0;
        ++i;
        return true;
    }
    std::size_t len = 0;
    char32_t min = 0;
    // The lead byte gives the length and the top bits, each following byte six more: C3 A9 starts
    // with 3, then 3 * 64 + 0x29 gives 0xE9. min is the smallest value that needs this length.
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Refuses overlong forms (C0 80 gives 0, below 0x80), values past the Unicode range and
    // surrogates. i moves only after this test, though cp may already have been overwritten.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
    return true;
}

namespace {

char32_t next_cp(std::string_view s, std::size_t& i) {
    char32_t cp = 0;
    if (decode_utf8(s, i, cp)) return cp;
    // One byte is consumed even on failure, so the callers' loops end; a cut-off E2 82 yields two
    // U+FFFD.
    ++i;
    return 0xFFFD;
}

}  // namespace

std::u32string to_u32(std::string_view utf8) {
    std::u32string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) out.push_back(next_cp(utf8, i));
    return out;
}

std::string to_utf8(char32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    return out;
}

std::string to_utf8(std::u32string_view cps) {
    std::string out;
    out.reserve(cps.size());
    for (char32_t cp : cps) out += to_utf8(cp);
    return out;
}

std::string to_upper(std::string_view utf8) {
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    // The root locale keeps the result independent of the machine's language; Turkish rules would
    // turn i into a dotted capital.
    u.toUpper(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

bool is_space(char32_t cp) {
    const auto c = static_cast<UChar32>(cp);
    if (u_charType(c) == U_SPACE_SEPARATOR) return true;
    // Tab, line feed and the like are control characters by category and are recognised by their
    // direction class instead.
    switch (u_charDirection(c)) {
        case U_WHITE_SPACE_NEUTRAL:
        case U_BLOCK_SEPARATOR:
        case U_SEGMENT_SEPARATOR:
            return true;
        default:
            return false;
    }
}

bool is_printable(char32_t cp) {
    // The plain space shares its category with U+00A0, which is refused below, so it is let
    // through first.
    if (cp == U' ') return true;
    switch (u_charType(static_cast<UChar32>(cp))) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_SPACE_SEPARATOR:
            return false;
        default:
            return true;
    }
}

std::string trim(std::string_view utf8) {
    const std::u32string cps = to_u32(utf8);
    std::size_t b = 0, e = cps.size();
    while (b < e && is_space(cps[b])) ++b;
    while (e > b && is_space(cps[e - 1])) --e;
    // Fast path: nothing trimmed and the input was valid.
    if (b == 0 && e == cps.size()) {
        std::string back = to_utf8(cps);
        if (back == utf8) return std::string(utf8);
        return back;
    }
    return to_utf8(std::u32string_view(cps).substr(b, e - b));
}

std::size_t char_count(std::string_view utf8) {
    std::size_t n = 0, i = 0;
    while (i < utf8.size()) {
        next_cp(utf8, i);
        ++n;
    }
    return n;
}

std::string char_prefix(std::string_view utf8, std::size_t n) {
    std::size_t i = 0, k = 0;
    while (i < utf8.size() && k < n) {
        next_cp(utf8, i);
        ++k;
    }
    // The original bytes are cut at a character boundary, so malformed bytes within the prefix
    // stay as they were.
    return std::string(utf8.substr(0, i));
}

}  // namespace velkor
