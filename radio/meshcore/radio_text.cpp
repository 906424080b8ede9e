/*
 * Repairs or cuts UTF-8 text that crosses the radio link and works out how many bytes a channel
 * message may take.
 */
#include "radio/meshcore/radio_text.h"

#include <algorithm>

#include "common/unicode.h"
#include "radio/meshcore/channel_crypto.h"
#include "radio/meshcore/codes.h"

namespace velkor::meshcore {

std::string radio_text(std::string_view bytes) {
    std::size_t i = 0;
    char32_t cp = 0;
    while (i < bytes.size() && decode_utf8(bytes, i, cp)) {
    }
    if (i == bytes.size()) return std::string(bytes);
    return to_utf8(to_u32(bytes));
}

std::string cut_utf8(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return std::string(text);
    std::size_t end = 0;
    std::size_t i = 0;
    char32_t cp = 0;
    // The end moves only past whole units that fit: "aé" is 3 bytes, so a limit of 2 stops after
    // "a".
    while (i < text.size()) {
        std::size_t next = i;
        if (!decode_utf8(text, next, cp)) next = i + 1;  // a stray byte is a unit of its own
        if (next > max_bytes) break;
        end = i = next;
    }
    return std::string(text.substr(0, end));
}

std::size_t channel_text_budget(std::size_t node_name_bytes) {
    constexpr std::size_t kSeparator = 2;  // ": "
    constexpr std::size_t kFrameRoom = kMaxFrameSize - 7;
    std::size_t used = node_name_bytes + kSeparator;
    // The sizes are unsigned: a prefix longer than the limit would make the subtraction wrap to a
    // huge number, and min would then offer the whole frame room.
    if (used >= kMaxChannelText) return 0;
    return std::min(kMaxChannelText - used, kFrameRoom);
}

}  // namespace velkor::meshcore
