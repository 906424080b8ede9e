#include "radio/meshcore/secret_mask.h"

#include <string_view>

#include "radio/meshcore/codes.h"

namespace velkor::meshcore {

namespace {

bool names_key_material(std::string_view field) {
    return field.find("secret") != std::string_view::npos ||
           field.find("private_key") != std::string_view::npos;
}

std::string length_only(const Value& v) {
    std::size_t n = 0;
    if (v.is_bytes())
        n = v.as_bytes().data.size();
    else if (v.is_text())
        n = v.as_text().size();
    return "<" + std::to_string(n) + " bytes>";
}

// Where the key bytes of a frame begin (its end is the frame's end); nothing for frames without.
std::size_t key_offset(ByteSpan frame, FrameDirection direction) {
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    // Code, slot, 32 bytes of name, then the secret.
    constexpr std::size_t kChannelKey = 34;
    if (frame.empty()) return kNone;
    const std::uint8_t code = frame[0];
    if (direction == FrameDirection::FromRadio) {
        if (code == resp::kChannelInfo) return kChannelKey;
        if (code == resp::kPrivateKey) return 1;
    } else {
        if (code == cmd::kSetChannel) return kChannelKey;
        if (code == cmd::kImportPrivateKey) return 1;
    }
    return kNone;
}

}  // namespace

Value mask_secrets(const Value& payload) {
    if (payload.is_record()) {
        Record out;
        for (const auto& [name, v] : payload.as_record().fields)
            out.set(name, names_key_material(name) && (v.is_bytes() || v.is_text()) ? Value(length_only(v))
                                                                                    : mask_secrets(v));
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
    const std::size_t from = key_offset(frame, direction);
    for (std::size_t i = from; i < frame.size(); ++i) hex.replace(2 * i, 2, "**");
    return hex;
}

}  // namespace velkor::meshcore
