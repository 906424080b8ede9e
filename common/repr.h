// The printed form of a value, as shown wherever a diagnostic line shows %r.
#pragma once

#include <string>
#include <string_view>

#include "common/value.h"

namespace velkor {

// Printed form of any value: 'text', b'bytes', 12.0, True, None, [a, b], (a,), {'k': v}, Kind('text').
std::string repr(const Value& v);

// Printed form of a text (UTF-8 in; invalid bytes are shown as \x escapes of the bytes).
std::string repr_text(std::string_view utf8);

// Printed form of a byte string: b'...'.
std::string repr_bytes(std::string_view bytes);

// Shortest decimal form that reads back to the same double, always with a point or an exponent.
std::string repr_real(double d);

}  // namespace velkor
