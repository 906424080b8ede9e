// Text that crosses the radio boundary. The firmware counts bytes, not
// characters: it cuts names at 31 bytes and "node name: text" at 160 bytes
// without looking at UTF-8, so what comes back from a radio may end inside a
// character, and what we send must be cut by us where a cut is allowed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velkor::meshcore {

// Radio bytes as valid UTF-8: every invalid sequence becomes U+FFFD, so no
// caller ever sees a stray byte. Valid text comes back unchanged.
std::string radio_text(std::string_view bytes);

// The longest prefix of text that is at most max_bytes long and does not end
// inside a UTF-8 character.
std::string cut_utf8(std::string_view text, std::size_t max_bytes);

// Bytes left for the text of a channel message after the radio has put
// "<node name>: " in front (node_name_bytes: the name's length in bytes), so
// that the radio sends it whole; never more than a send frame holds.
std::size_t channel_text_budget(std::size_t node_name_bytes);

}  // namespace velkor::meshcore
