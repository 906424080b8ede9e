// Cutting a message into pieces that fit one channel message, and normalising what is sent.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velkor {

inline constexpr int MAX_CHUNK = 130;  // longest piece of a sent message, in characters

// Pieces of at most `limit` characters, cut at word boundaries; a word longer than the limit is
// cut into limit-long parts and its last part can be joined by the words after it. No piece is
// empty. Lengths count characters (code points), not bytes.
std::vector<std::string> split_chunks(std::string_view text, std::size_t limit = MAX_CHUNK);

// Upper-cased, with every run of blanks (spaces, tabs, line breaks) reduced to one blank and
// none at either end.
std::string normalise_send(std::string_view text);

}  // namespace velkor
