/*
 * Builds and reads chat lines. Each field is escaped on its own before the separators are put
 * between them, and a reader splits first and unescapes afterwards; the other order would take an
 * escaped bar for a separator.
 */
#include "sync/chat.h"

#include "common/unicode.h"
#include "sync/edit_text.h"
#include "sync/wire_fields.h"

namespace velkor {

std::string chat_esc(std::string_view value) {
    std::string out;
    out.reserve(value.size() + 4);
    for (char c : value) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '|':
                out += "\\p";
                break;
            case '\n':
            case '\r':
                out += ' ';
                break;
            default:
                out += c;
        }
    }
    return out;
}

// A single pass matters: an escaped backslash followed by a plain "p" must give backslash and "p".
// Replacing the pairs one kind after the other could turn it into a bar.
std::string chat_unesc(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // A lone backslash at the very end has no partner and is copied as it is.
        if (c == '\\' && i + 1 < text.size()) {
            char n = text[i + 1];
            if (n == '\\') {
                out += '\\';
                ++i;
                continue;
            }
            if (n == 'p') {
                out += '|';
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

std::string make_chat(std::string_view sender, std::string_view recipient, std::string_view text,
                      const std::optional<std::string>& msgid, const SyncClock& clock) {
    std::string id = msgid.value_or(std::string());
    // The sender goes in unescaped, because the whole id is escaped once below.
    if (id.empty()) id = std::string(sender) + "-" + std::to_string(clock.millis());
    std::string line(CHAT_PROTO);
    line += '|';
    line += chat_esc(sender);
    line += '|';
    line += chat_esc(recipient);
    line += '|';
    line += chat_esc(id);
    line += '|';
    // Trailing blanks would be trimmed off by every receiver, a cut included.
    line += chat_esc(edit_text(char_prefix(edit_text(text), MAX_CHAT)));
    return line;
}

std::optional<ParsedChat> parse_chat(std::string_view line) {
    if (!line.starts_with("chat1|")) return std::nullopt;
    const auto f = split_fields(line);
    if (f.size() < 5) return std::nullopt;
    ParsedChat c;
    c.sender = chat_unesc(f[1]);
    c.recipient = chat_unesc(f[2]);
    c.msgid = chat_unesc(f[3]);
    // Everything after the fourth separator is the text, raw "|" included.
    const std::size_t text_start = static_cast<std::size_t>(f[4].data() - line.data());
    // The fields are views into the line, so the pointer difference is an offset: in
    // "chat1|A|ALL|1|x|y" the text starts at 14 and reads "x|y".
    c.text = chat_unesc(line.substr(text_start));
    return c;
}

}  // namespace velkor
