// How decoded keying changes the send box's text.
#pragma once

#include <string>
#include <string_view>

namespace velkor {

// The box after a decoded piece: a word gap (" ") is added only when the box is not empty and
// does not already end in a space; anything else (a letter, "<AR>", "[..--]") is appended as is.
std::string append_decoded(std::string_view box, std::string_view piece);

// The box after the error signal: trailing white space is dropped; if a space is still left,
// everything up to and including the last space stays (the last word goes, the space before it
// stays); otherwise the box becomes empty.
std::string erase_last_word(std::string_view box);

}  // namespace velkor
