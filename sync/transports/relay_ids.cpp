/*
 * Derives the relay's bucket and token from two names, finds its base URL and percent-encodes
 * text. Both names are normalised before they enter the HMAC, so stations that write them with
 * different case, spacing or punctuation still arrive at the same pair. The two quoting functions
 * share one byte-wise encoder and differ only in how they write a space.
 */
#include "sync/transports/relay_ids.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdlib>

#include "common/unicode.h"

namespace velkor {

namespace {

std::string percent_encode(std::string_view value, bool space_as_plus) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (const char ch : value) {
        // Where char is signed, a byte above 0x7F would be negative and index outside HEX;
        // unsigned, the two UTF-8 bytes of "é" become "%C3%A9".
        const auto c = static_cast<unsigned char>(ch);
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '_' || c == '.' || c == '-' || c == '~';
        if (keep) {
            out += ch;
        } else if (c == ' ' && space_as_plus) {
            out += '+';
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 0x0F];
        }
    }
    return out;
}

std::string strip_base(std::string_view text) {
    std::string s = trim(text);
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

}  // namespace

std::string normalize(std::string_view name) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(trim(name)));
    // The root locale makes the result the same on every machine; Turkish rules would turn "I"
    // into a dotless letter that the filter below drops. "Fire Dept. #7" gives "firedept7".
    u.toLower(icu::Locale::getRoot());
    std::string lowered;
    u.toUTF8String(lowered);
    std::string out;
    for (const char c : lowered) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            out += c;
            // The limit counts kept characters, so dropped ones do not use it up.
            if (out.size() == 64) break;
        }
    }
    return out;
}

RelayIds relay_ids(std::string_view agency, std::string_view event) {
    const std::string key = normalize(agency);
    const std::string msg = normalize(event);
    // A non-null key pointer even for an empty key: a null one means "the previous key".
    static const unsigned char empty[1] = {0};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.empty() ? static_cast<const void*>(empty) : key.data(),
         static_cast<int>(key.size()),
         msg.empty() ? empty : reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), digest, &len);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < len; ++i) {
        hex += HEX[digest[i] >> 4];
        hex += HEX[digest[i] & 0x0F];
    }
    // The 32-byte digest gives 64 digits. Bucket and token do not overlap, and digits 16 to 31 go
    // into neither, so the bucket does not reveal part of the token.
    return RelayIds{hex.substr(0, 16), hex.substr(32, 32)};
}

std::string relay_url(std::string_view override_url) {
    std::string base = strip_base(override_url);
    if (!base.empty()) return base;
    // getenv needs a terminated string, which a string_view does not promise, hence the copy.
    const char* env = std::getenv(std::string(RELAY_URL_ENV).c_str());
    return env ? strip_base(env) : std::string();
}

std::string url_quote(std::string_view value) {
    return percent_encode(value, false);
}

std::string form_quote(std::string_view value) {
    return percent_encode(value, true);
}

}  // namespace velkor
