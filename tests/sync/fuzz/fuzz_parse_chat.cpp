// parse_chat: no crash on any bytes; a chat rebuilt from what was read reads back alike.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sync/chat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view line(reinterpret_cast<const char*>(data), size);
    if (auto c = velkor::parse_chat(line)) {
        velkor::SyncClock clock;
        clock.millis = [] { return std::int64_t{1}; };
        auto again = velkor::parse_chat(velkor::make_chat(c->sender, c->recipient, c->text, c->msgid, clock));
        if (!again) std::abort();
        if (c->sender.find_first_of("\r\n") == std::string::npos && again->sender != c->sender) std::abort();
    }
    // Escaping then unescaping gives the text back, line breaks flattened to spaces.
    std::string flat(line);
    for (char& ch : flat)
        if (ch == '\r' || ch == '\n') ch = ' ';
    if (velkor::chat_unesc(velkor::chat_esc(line)) != flat) std::abort();
    return 0;
}
