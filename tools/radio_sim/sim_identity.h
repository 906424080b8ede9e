// A node's Ed25519 identity: the key pair a simulated radio, repeater or
// outside station signs its adverts with, derived from its id so runs repeat.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "radio/meshcore/byte_io.h"

namespace velkor::radiosim {

using PublicKey = std::array<std::uint8_t, 32>;

class Identity {
public:
    // The key pair whose private seed is SHA-256("velkor-radio-sim/" + id).
    explicit Identity(std::string_view id);

    const PublicKey& public_key() const { return pub_; }
    std::array<std::uint8_t, 64> sign(meshcore::ByteSpan message) const;

private:
    std::array<std::uint8_t, 32> seed_{};
    PublicKey pub_{};
};

// An advert packet (payload type 4): public key, timestamp, signature over
// key|timestamp|app-data, app-data = flags (chat node, has name) + name cut to
// 31 bytes. Flood adverts use route FLOOD, zero-hop ones DIRECT with no path.
meshcore::ByteVec build_advert_packet(const Identity& who, std::uint32_t timestamp, std::string_view name,
                                      bool flood);

}  // namespace velkor::radiosim
