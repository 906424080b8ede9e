// Small Unicode helpers over ICU, shared by the modules that handle operator and wire text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velkor {

// Full Unicode upper-casing (ß becomes SS).
std::string to_upper(std::string_view utf8);

// True when the code point is Unicode white space (as Python's str.isspace).
bool is_space(char32_t cp);

// True when the code point is printable (as Python's str.isprintable).
bool is_printable(char32_t cp);

// Trims Unicode white space at both ends.
std::string trim(std::string_view utf8);

// Number of code points in UTF-8 text.
std::size_t char_count(std::string_view utf8);

// The first n code points of UTF-8 text.
std::string char_prefix(std::string_view utf8, std::size_t n);

// Decodes the code point at s[i] (i < s.size()). On success stores it in cp, advances i
// past it and returns true; on malformed input returns false and leaves i alone.
bool decode_utf8(std::string_view s, std::size_t& i, char32_t& cp);

// Decodes UTF-8 to code points; invalid bytes become U+FFFD.
std::u32string to_u32(std::string_view utf8);
std::string to_utf8(std::u32string_view cps);
std::string to_utf8(char32_t cp);

}  // namespace velkor
