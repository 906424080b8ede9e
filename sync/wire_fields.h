// Field-level helpers shared by the sync line formats: splitting at the field separator
// and reading the decimal whole numbers that the lines carry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkor {

// The field separator of every sync line.
inline constexpr std::string_view DELIM = "|";

// Splits at every "|"; n separators give n + 1 fields (an empty line is one empty field).
std::vector<std::string_view> split_fields(std::string_view line);

// Number of fields split_fields would return, without building them.
std::size_t count_fields(std::string_view line);

// Reads a decimal whole number: white space around it and one leading sign are allowed,
// then one or more ASCII digits. None when it does not read or does not fit 64 bits.
std::optional<std::int64_t> read_whole_number(std::string_view text);

// Like read_whole_number, but only tells whether the number is zero, so that digit runs
// of any length read. None when it does not read.
std::optional<bool> read_is_zero(std::string_view text);

}  // namespace velkor
