/*
 * Gives a sync line a short key by which repeats are recognised; GatewayTransport uses it to drop
 * them. Records and chat lines are keyed by fields they carry, heartbeats by a hash of the whole
 * line. A line of another kind or with the wrong number of fields has no key.
 */
#include "sync/line_identity.h"

#include <openssl/evp.h>

#include "sync/wire_fields.h"

namespace velkor {

namespace {

std::optional<std::string> sha1_hex16(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha1(), nullptr) != 1 || len < 8)
        return std::nullopt;
    static constexpr char hexdigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(16);
    // Eight of the digest's bytes give the 16 hex digits.
    for (int i = 0; i < 8; ++i) {
        out += hexdigits[digest[i] >> 4];
        out += hexdigits[digest[i] & 0x0f];
    }
    return out;
}

}  // namespace

std::optional<std::string> wire_identity(std::string_view line) {
    if (line.empty()) return std::nullopt;
    if (line.starts_with("v1|")) {
        const auto f = split_fields(line);
        // Only the second and third fields count: two records that agree there share a key even if
        // the rest differs.
        if (f.size() != 10) return std::nullopt;
        std::string id = "v1:";
        id += f[1];
        id += ':';
        id += f[2];
        return id;
    }
    if (line.starts_with("chat1|")) {
        const auto f = split_fields(line);
        if (f.size() < 5 || f[3].empty()) return std::nullopt;
        return "chat1:" + std::string(f[3]);
    }
    if (line.starts_with("hb1|")) {
        if (count_fields(line) != 4) return std::nullopt;
        auto h = sha1_hex16(line);
        if (!h) return std::nullopt;
        return "hb1:" + *h;
    }
    return std::nullopt;
}

}  // namespace velkor
