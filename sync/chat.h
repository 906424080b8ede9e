// Chat lines: a short free-text message from one station to the others.
//   chat1|sender|recipient|msgid|text
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "sync/sync_clock.h"

namespace velkor {

inline constexpr std::string_view CHAT_PROTO = "chat1";
inline constexpr std::size_t MAX_CHAT = 100;  // characters of text, before escaping

struct ParsedChat {
    std::string sender;
    std::string recipient;  // a tent, or ALL; not interpreted here
    std::string msgid;
    std::string text;

    bool operator==(const ParsedChat&) const = default;
};

// "\" -> "\\", "|" -> "\p", line feed and carriage return -> space (never restored).
std::string chat_esc(std::string_view value);
// The inverse of chat_esc in one left-to-right pass: "\\" -> "\", "\p" -> "|"; a
// backslash before anything else is kept as it is.
std::string chat_unesc(std::string_view text);

// Builds a chat line. Without a message id (or with an empty one) the id is the sender,
// "-" and the clock's milliseconds. The text passes through edit_text, is cut to MAX_CHAT
// characters and loses any white space the cut left at its end, before escaping.
std::string make_chat(std::string_view sender, std::string_view recipient, std::string_view text,
                      const std::optional<std::string>& msgid = std::nullopt,
                      const SyncClock& clock = SyncClock::system());

// Reads a chat line; none when the line is not one. A raw "|" in the text stays in it.
std::optional<ParsedChat> parse_chat(std::string_view line);

}  // namespace velkor
