/*
 * Builds and opens encrypted channel messages, and derives the secrets and hashes they need.
 * encrypt_group_text pads and encrypts the plain text, then computes the MAC over the ciphertext;
 * decrypt_group_text goes the other way, checking shape, channel hash and MAC before it decrypts
 * anything. One secret serves as both AES key and HMAC key. Nothing is kept between calls.
 */
#include "radio/meshcore/channel_crypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <memory>
#include <stdexcept>

namespace velkor::meshcore {

Sha256Digest sha256(ByteSpan data) {
    Sha256Digest d{};
    SHA256(data.data(), data.size(), d.data());
    return d;
}

Sha256Digest hmac_sha256(ByteSpan key, ByteSpan data) {
    Sha256Digest d{};
    unsigned int len = 0;
    // An empty span may have a null data pointer; HMAC is given a valid address with length 0
    // instead.
    static const std::uint8_t empty = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.empty() ? &empty : data.data(),
              data.size(), d.data(), &len))
        throw std::runtime_error("HMAC-SHA256 failed");
    return d;
}

bool is_zero_secret(const ChannelSecret& s) {
    for (auto b : s)
        if (b) return false;
    return true;
}

// One byte cannot identify a channel, since different secrets can share it; group_payload_matches
// therefore checks the MAC as well.
std::uint8_t channel_hash(const ChannelSecret& secret) {
    return sha256(secret)[0];
}

std::array<std::uint8_t, 2> channel_mac(const ChannelSecret& secret, ByteSpan ciphertext) {
    auto d = hmac_sha256(secret, ciphertext);
    return {d[0], d[1]};
}

// The name is hashed byte for byte, so a change of case or a missing "#" gives a different secret.
// The secret is the start of the digest.
ChannelSecret hashtag_channel_secret(std::string_view name_with_hash) {
    auto d = sha256(as_bytes(name_with_hash));
    ChannelSecret s{};
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = d[i];
    return s;
}

namespace {
struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

ByteVec aes_ecb(const ChannelSecret& key, ByteSpan in, bool encrypt) {
    if (in.size() % 16 != 0) throw std::invalid_argument("AES-128-ECB input is not a whole number of blocks");
    if (in.empty()) return {};
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx) throw std::runtime_error("EVP_CIPHER_CTX_new failed");
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr, encrypt ? 1 : 0) != 1)
        throw std::runtime_error("AES init failed");
    // Callers pad with zeros themselves. With OpenSSL's padding on, encryption would add a further
    // block and decryption would reject zero-padded text.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    ByteVec out(in.size() + 16);
    int n1 = 0, n2 = 0;
    if (EVP_CipherUpdate(ctx.get(), out.data(), &n1, in.data(), static_cast<int>(in.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + n1, &n2) != 1)
        throw std::runtime_error("AES failed");
    out.resize(static_cast<std::size_t>(n1 + n2));
    return out;
}
}  // namespace

ByteVec aes128_ecb_encrypt(const ChannelSecret& key, ByteSpan plain) {
    return aes_ecb(key, plain, true);
}
ByteVec aes128_ecb_decrypt(const ChannelSecret& key, ByteSpan cipher) {
    return aes_ecb(key, cipher, false);
}

ByteVec encrypt_group_text(const ChannelSecret& secret, const GroupText& msg) {
    ByteWriter plain(5 + msg.text.size() + 16);
    plain.u32(msg.timestamp).u8(msg.flags()).text(msg.text);
    // The outer % 16 turns a full block of padding into none: 5 + 11 text bytes need 0, 5 + 2 need
    // 9.
    std::size_t pad = (16 - plain.size() % 16) % 16;
    plain.zeros(pad);
    ByteVec ct = aes128_ecb_encrypt(secret, plain.data());
    auto mac = channel_mac(secret, ct);
    ByteWriter out(3 + ct.size());
    out.u8(channel_hash(secret)).u8(mac[0]).u8(mac[1]).bytes(ct);
    return out.take();
}

std::optional<GroupPayload> split_group_payload(ByteSpan payload) {
    // The smallest payload is 19 bytes, 3 of header and one block; 35 also fits, 20 does not.
    if (payload.size() < 3 + 16 || (payload.size() - 3) % 16 != 0) return std::nullopt;
    GroupPayload gp;
    gp.channel_hash = payload[0];
    gp.mac = {payload[1], payload[2]};
    gp.ciphertext = payload.subspan(3);
    return gp;
}

bool group_payload_matches(const ChannelSecret& secret, const GroupPayload& gp) {
    // The MAC is computed only when the hash byte already agrees.
    return channel_hash(secret) == gp.channel_hash && channel_mac(secret, gp.ciphertext) == gp.mac;
}

std::optional<GroupText> decrypt_group_text(const ChannelSecret& secret, ByteSpan payload) {
    auto gp = split_group_payload(payload);
    if (!gp || !group_payload_matches(secret, *gp)) return std::nullopt;
    ByteVec plain = aes128_ecb_decrypt(secret, gp->ciphertext);
    ByteReader in(plain);
    GroupText msg;
    msg.timestamp = in.u32();
    std::uint8_t flags = in.u8();
    // The low two bits are the attempt, the rest the type: 5 gives type 1, attempt 1.
    msg.txt_type = flags >> 2;
    msg.attempt = flags & 3;
    auto text = in.rest();
    // The text length is not sent, so trailing zeros are taken as padding; NULs inside the text
    // stay.
    std::size_t len = text.size();
    while (len > 0 && text[len - 1] == 0) --len;
    msg.text = to_string(text.first(len));
    return msg;
}

std::string compose_channel_text(std::string_view node_name, std::string_view text) {
    std::string s;
    s.reserve(node_name.size() + 2 + text.size());
    s.append(node_name).append(": ").append(text);
    // The limit covers name, separator and text together, so a longer node name leaves less room
    // for text.
    if (s.size() > kMaxChannelText) s.resize(kMaxChannelText);
    return s;
}

// NULs at both ends are ignored, so a padded and an unpadded copy hash alike. The first four
// digest bytes are read as little-endian: 01 02 03 04 gives 0x04030201.
std::uint32_t message_hash(std::uint32_t timestamp, std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && text[b] == '\0') ++b;
    while (e > b && text[e - 1] == '\0') --e;
    ByteWriter w(4 + e - b);
    w.u32(timestamp).text(text.substr(b, e - b));
    auto d = sha256(w.data());
    return static_cast<std::uint32_t>(d[0]) | static_cast<std::uint32_t>(d[1]) << 8 |
           static_cast<std::uint32_t>(d[2]) << 16 | static_cast<std::uint32_t>(d[3]) << 24;
}

}  // namespace velkor::meshcore
