// Reading the fields of the HTTP transports' JSON responses.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace velkor {

// The whole-number value of a JSON number or of a text holding one; throws
// std::invalid_argument for anything else.
std::int64_t json_whole(const nlohmann::ordered_json& v);

// A JSON value taken as text: a string as it is, a number in decimal, null or a missing value
// as the empty text.
std::string json_text_of(const nlohmann::ordered_json& v);

// A text as a JSON string literal with every non-ASCII character written as a \u escape
// (invalid UTF-8 replaced).
std::string json_ascii_literal(const std::string& text);

}  // namespace velkor
