#include "radio/meshcore/secret_mask.h"

#include <algorithm>
#include <string_view>

#include "radio/meshcore/codes.h"

namespace velkor::meshcore {

namespace {

bool names_key_material(std::string_view field) {
    return field.find("secret") != std::string_view::npos ||
           field.find("private_key") != std::string_view::npos;
}

// The radio's Bluetooth pairing PIN (a number): whoever has it may pair with the radio.
bool names_pin(std::string_view field) {
    return field == "pin" || (field.size() > 4 && field.substr(field.size() - 4) == "_pin");
}

std::string length_only(const Value& v) {
    std::size_t n = 0;
    if (v.is_bytes())
        n = v.as_bytes().data.size();
    else if (v.is_text())
        n = v.as_text().size();
    return "<" + std::to_string(n) + " bytes>";
}

// The bytes of a frame that hold a secret: [from, to), to clipped to the frame's end.
struct SecretBytes {
    std::size_t from = 0;
    std::size_t to = 0;
};

SecretBytes secret_bytes(ByteSpan frame, FrameDirection direction) {
    constexpr std::size_t kEnd = static_cast<std::size_t>(-1);
    // Code, slot, 32 bytes of name, then the secret.
    constexpr std::size_t kChannelKey = 34;
    // A device-info reply: code, firmware version, contacts, channels, then the PIN (u32).
    constexpr std::size_t kDeviceInfoPin = 4;
    constexpr std::size_t kPinBytes = 4;
    if (frame.empty()) return {};
    const std::uint8_t code = frame[0];
    if (direction == FrameDirection::FromRadio) {
        if (code == resp::kChannelInfo) return {kChannelKey, kEnd};
        if (code == resp::kPrivateKey) return {1, kEnd};
        if (code == resp::kDeviceInfo) return {kDeviceInfoPin, kDeviceInfoPin + kPinBytes};
    } else {
        if (code == cmd::kSetChannel) return {kChannelKey, kEnd};
        if (code == cmd::kImportPrivateKey) return {1, kEnd};
        if (code == cmd::kSetDevicePin) return {1, 1 + kPinBytes};
    }
    return {};
}

}  // namespace

Value mask_secrets(const Value& payload) {
    if (payload.is_record()) {
        Record out;
        for (const auto& [name, v] : payload.as_record().fields) {
            if (names_pin(name) && !v.is_none())
                out.set(name, Value(std::string("<hidden>")));
            else if (names_key_material(name) && (v.is_bytes() || v.is_text()))
                out.set(name, Value(length_only(v)));
            else
                out.set(name, mask_secrets(v));
        }
        return Value(std::move(out));
    }
    if (payload.is_list()) {
        List out;
        for (const auto& v : payload.as_list()) out.push_back(mask_secrets(v));
        return Value(std::move(out));
    }
    return payload;
}

std::string masked_frame_hex(ByteSpan frame, FrameDirection direction) {
    std::string hex = to_hex(frame);
    const SecretBytes secret = secret_bytes(frame, direction);
    for (std::size_t i = secret.from; i < std::min(secret.to, frame.size()); ++i) hex.replace(2 * i, 2, "**");
    return hex;
}

}  // namespace velkor::meshcore
