// Group (channel) text crypto, payload type 5:
//   payload = channel hash (1) | MAC (2) | AES-128-ECB ciphertext (16*k)
//   channel hash = SHA-256(secret)[0]
//   MAC = HMAC-SHA256(secret, ciphertext)[0..1]  (encrypt-then-MAC)
//   plaintext = timestamp uint32 LE | flags (txt_type << 2 | attempt) | text,
//               zero-padded to a multiple of 16
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "radio/meshcore/byte_io.h"

namespace velkor::meshcore {

using ChannelSecret = std::array<std::uint8_t, 16>;
using Sha256Digest = std::array<std::uint8_t, 32>;

// The "Public" channel key every radio ships with in slot 0
// (8b3387e9c5cdea6ac9e5edbaa115cd72, hash 0x11).
inline constexpr ChannelSecret kPublicChannelSecret = {0x8b, 0x33, 0x87, 0xe9, 0xc5, 0xcd, 0xea, 0x6a,
                                                       0xc9, 0xe5, 0xed, 0xba, 0xa1, 0x15, 0xcd, 0x72};
inline constexpr std::string_view kPublicChannelName = "Public";

// The firmware's cut of "<name>: <text>" in a channel message, in bytes.
inline constexpr std::size_t kMaxChannelText = 160;

Sha256Digest sha256(ByteSpan data);
Sha256Digest hmac_sha256(ByteSpan key, ByteSpan data);

bool is_zero_secret(const ChannelSecret& s);
std::uint8_t channel_hash(const ChannelSecret& secret);
std::array<std::uint8_t, 2> channel_mac(const ChannelSecret& secret, ByteSpan ciphertext);
// Key of a hashtag channel: first 16 bytes of SHA-256 of the name with its '#'.
ChannelSecret hashtag_channel_secret(std::string_view name_with_hash);

// AES-128-ECB without padding; the input length must be a multiple of 16
// (std::invalid_argument otherwise).
ByteVec aes128_ecb_encrypt(const ChannelSecret& key, ByteSpan plain);
ByteVec aes128_ecb_decrypt(const ChannelSecret& key, ByteSpan cipher);

struct GroupText {
    std::uint32_t timestamp = 0;
    std::uint8_t txt_type = 0;  // flags bits 2-7
    std::uint8_t attempt = 0;   // flags bits 0-1
    std::string text;           // "<sender>: <message>", zero padding removed

    std::uint8_t flags() const { return static_cast<std::uint8_t>((txt_type << 2) | (attempt & 3)); }
};

// Builds the full group-text payload (hash, MAC, ciphertext) for a message.
ByteVec encrypt_group_text(const ChannelSecret& secret, const GroupText& msg);

// Splits a group-text payload into its parts; nothing when it is shorter than
// 3 + 16 bytes or the ciphertext is not a whole number of blocks.
struct GroupPayload {
    std::uint8_t channel_hash = 0;
    std::array<std::uint8_t, 2> mac{};
    ByteSpan ciphertext;
};
std::optional<GroupPayload> split_group_payload(ByteSpan payload);

// True when the secret's hash byte and MAC both match the payload.
bool group_payload_matches(const ChannelSecret& secret, const GroupPayload& gp);

// Verifies hash and MAC, then decrypts. Nothing when the payload is not for
// this secret or is malformed.
std::optional<GroupText> decrypt_group_text(const ChannelSecret& secret, ByteSpan payload);

// The firmware's text of an outgoing channel message: "<node name>: <text>",
// cut to 160 bytes (a byte cut that may split a UTF-8 character).
std::string compose_channel_text(std::string_view node_name, std::string_view text);

// The Python client's msg_hash / txt_hash: SHA-256 over timestamp (uint32 LE)
// and the text with leading and trailing NULs stripped; first 4 bytes LE.
std::uint32_t message_hash(std::uint32_t timestamp, std::string_view text);

}  // namespace velkor::meshcore
