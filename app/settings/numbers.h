// Reading a control's text as a number, the way every setting is read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velkor {

// The text read as a decimal number: surrounding blanks allowed, an optional sign, digits with an
// optional point and exponent (single underscores between digits allowed), or inf / infinity /
// nan in any case. Nothing when the text is not such a number.
std::optional<double> parse_number(std::string_view text);

// The text read as a number and clamped into lo..hi (as a real, no truncation); text that is not
// a number, or reads as not-a-number, gives `def` unchanged.
double num(std::string_view text, double def, double lo, double hi);

// A number rounded to one decimal place (exact ties to the even tenth) and written with exactly
// one digit after the point: 2.25 -> "2.2", 4 -> "4.0".
std::string one_decimal(double v);

}  // namespace velkor
