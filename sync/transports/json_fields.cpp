/*
 * Converts loosely typed JSON fields to numbers and text, and text back to an ASCII-only JSON
 * literal.
 */
#include "sync/transports/json_fields.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "common/unicode.h"

namespace velkor {

std::int64_t json_whole(const nlohmann::ordered_json& v) {
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // The fraction is cut off, so 12.9 gives 12. The bound lies below 2^63 (about 9.22e18),
        // which keeps the cast from overflowing.
        if (std::isfinite(d) && std::abs(d) < 9.0e18) return static_cast<std::int64_t>(d);
    }
    if (v.is_string()) {
        const std::string t = trim(v.get<std::string>());
        std::int64_t n = 0;
        const char* first = t.data();
        // from_chars accepts no leading plus, so it is stepped over: " +42 " gives 42, while "42x"
        // fails because the parse stops short of the end.
        if (!t.empty() && t[0] == '+') ++first;
        auto [ptr, ec] = std::from_chars(first, t.data() + t.size(), n);
        if (!t.empty() && ec == std::errc() && ptr == t.data() + t.size()) return n;
    }
    throw std::invalid_argument("not a whole number: " + v.dump());
}

std::string json_text_of(const nlohmann::ordered_json& v) {
    if (v.is_null()) return {};
    if (v.is_string()) return v.get<std::string>();
    return v.dump();
}

std::string json_ascii_literal(const std::string& text) {
    return nlohmann::ordered_json(text).dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace velkor
