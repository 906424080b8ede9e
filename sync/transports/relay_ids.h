// Names and addresses of the HTTP transports: the relay bucket and token derived from the agency
// code and event name, the relay's base URL, and the encodings of query strings and form bodies.
// Pure functions; relay_url also reads the environment.
#pragma once

#include <string>
#include <string_view>

namespace velkor {

// The environment variable that names the relay service's base URL (a deployment setting).
inline constexpr std::string_view RELAY_URL_ENV = "CV_RELAY_URL";

struct RelayIds {
    std::string bucket;  // 16 lower-case hex digits
    std::string token;   // 32 lower-case hex digits; a secret: never logged or shown
};

// Trimmed, lower-cased, only a-z and 0-9 kept, at most 64 characters.
std::string normalize(std::string_view name);

// HMAC-SHA-256(key = normalize(agency), message = normalize(event)) as 64 hex digits; the
// bucket is digits 0-15, the token digits 32-63.
RelayIds relay_ids(std::string_view agency, std::string_view event);

// The override without surrounding white space and trailing "/", or, when that leaves nothing,
// the same of the CV_RELAY_URL environment variable; empty when neither is set.
std::string relay_url(std::string_view override_url = {});

// Percent-encodes UTF-8 bytes for a query string; only A-Z, a-z, 0-9, "_", ".", "-" and "~"
// stay as they are. Hex digits upper-case.
std::string url_quote(std::string_view value);

// The same for a form body (application/x-www-form-urlencoded): a space becomes "+".
std::string form_quote(std::string_view value);

}  // namespace velkor
