#include "sync/coverage/capture_message.h"

#include <array>

#include "common/unicode.h"
#include "sync/chat.h"
#include "sync/heartbeat.h"
#include "sync/mesh_event.h"
#include "sync/wire_fields.h"

namespace velkor {

namespace {

// Tried in this order, not by position in the message.
const std::array<std::string, 3>& markers() {
    static const std::array<std::string, 3> m = {std::string(PROTO) + std::string(DELIM),
                                                 std::string(HB_PROTO) + std::string(DELIM),
                                                 std::string(CHAT_PROTO) + std::string(DELIM)};
    return m;
}

constexpr std::size_t MAX_DEVICE_AT = 40;

bool ascii_solid(char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c > ' ' && c < 0x7F;
}

// Names are nearly always plain ASCII with nothing to trim; only the rest goes through the
// full Unicode trim.
std::string trimmed(std::string_view s) {
    if (s.empty() || (ascii_solid(s.front()) && ascii_solid(s.back()))) return std::string(s);
    return trim(s);
}

}  // namespace

std::string_view wire_text(std::string_view message) {
    for (const std::string& m : markers()) {
        const std::size_t p = message.find(m);
        if (p != std::string_view::npos) return message.substr(p);
    }
    const std::size_t colon = message.find(": ");
    return colon == std::string_view::npos ? message : message.substr(colon + 2);
}

std::string station_of(std::string_view message) {
    const std::string_view wire = wire_text(message);
    const std::size_t first = wire.find(DELIM);
    if (first == std::string_view::npos) return {};
    const std::string_view proto = wire.substr(0, first);
    if (proto != PROTO && proto != HB_PROTO && proto != CHAT_PROTO) return {};
    std::string_view second = wire.substr(first + DELIM.size());
    second = second.substr(0, second.find(DELIM));
    return trimmed(second);
}

bool is_sync_message(std::string_view message) {
    for (const std::string& m : markers())
        if (message.find(m) != std::string_view::npos) return true;
    return false;
}

std::string device_of(std::string_view message) {
    const std::size_t colon = message.find(": ");
    // A character takes at most four bytes: a far colon needs no counting.
    if (colon == std::string_view::npos || colon > 4 * MAX_DEVICE_AT) return {};
    const std::size_t at = char_count(message.substr(0, colon));
    if (at < 1 || at > MAX_DEVICE_AT) return {};
    return trimmed(message.substr(0, colon));
}

}  // namespace velkor
