/*
 * Turns a node id into a repeatable Ed25519 key pair with OpenSSL and builds adverts signed by it.
 * The constructor hashes the id into a seed and reads the matching public key back once; signing
 * rebuilds the OpenSSL key from the seed on each call, so an Identity holds only plain bytes and
 * no handle. The advert builder signs first and then places the signature inside the payload.
 */
#include "tools/radio_sim/sim_identity.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

#include "radio/meshcore/channel_crypto.h"
#include "radio/meshcore/packet.h"

namespace velkor::radiosim {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Throws instead of returning null, so callers use the key without checking it.
std::unique_ptr<EVP_PKEY, KeyFree> make_key(const std::array<std::uint8_t, 32>& seed) {
    std::unique_ptr<EVP_PKEY, KeyFree> key(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
    if (!key) throw std::runtime_error("cannot make an Ed25519 key");
    return key;
}

}  // namespace

Identity::Identity(std::string_view id) {
    std::string label = "velkor-radio-sim/" + std::string(id);
    auto d = meshcore::sha256(meshcore::as_bytes(label));
    std::copy(d.begin(), d.end(), seed_.begin());
    auto key = make_key(seed_);
    std::size_t len = pub_.size();
    // len goes in as the buffer size and comes back as the bytes written; both must be 32.
    if (EVP_PKEY_get_raw_public_key(key.get(), pub_.data(), &len) != 1 || len != pub_.size())
        throw std::runtime_error("cannot read an Ed25519 public key");
}

std::array<std::uint8_t, 64> Identity::sign(meshcore::ByteSpan message) const {
    auto key = make_key(seed_);
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    std::array<std::uint8_t, 64> sig{};
    std::size_t len = sig.size();
    // Ed25519 does its own hashing, so the digest stays null and the whole message goes through
    // the one-shot call.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), sig.data(), &len, message.data(), message.size()) != 1)
        throw std::runtime_error("Ed25519 signing failed");
    return sig;
}

meshcore::ByteVec build_advert_packet(const Identity& who, std::uint32_t timestamp, std::string_view name,
                                      bool flood) {
    constexpr std::uint8_t kAdvTypeChat = 0x01;
    constexpr std::uint8_t kAdvHasName = 0x80;
    meshcore::ByteWriter app;
    app.u8(kAdvTypeChat | kAdvHasName).text(name.substr(0, 31));

    meshcore::ByteWriter signed_part;
    // Same fields and order as the payload below, minus the signature; if the two drift apart,
    // receivers cannot verify the advert.
    signed_part.bytes(who.public_key()).u32(timestamp).bytes(app.data());
    auto sig = who.sign(signed_part.data());

    meshcore::Packet p;
    p.route_type = flood ? meshcore::route::kFlood : meshcore::route::kDirect;
    p.payload_type = meshcore::payload_type::kAdvert;
    meshcore::ByteWriter payload;
    payload.bytes(who.public_key()).u32(timestamp).bytes(sig).bytes(app.data());
    p.payload = payload.take();
    return meshcore::build_packet(p);
}

}  // namespace velkor::radiosim
