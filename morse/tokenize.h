// Turns a message's text into Morse patterns, word by word.
#pragma once

#include <string_view>
#include <vector>

#include "morse/morse_tables.h"

namespace velkor {

// One word: a non-empty list of patterns, one per character or bracketed prosign.
using Word = std::vector<Pattern>;

// Tokenizes text (empty text for "absent"): upper-cases it with full Unicode case mapping (so a
// sharp s gives two S), splits words at Unicode white space, maps each character with a MORSE
// entry to its pattern and skips every other character without trace. "<NAME>" adds one pattern:
// the prosign's when NAME (trimmed) is in PROSIGNS, else the concatenated patterns of NAME's
// characters; an empty result adds nothing. A "<" with no ">" after it is skipped. Never fails;
// invalid UTF-8 bytes are skipped like any other character without an entry.
std::vector<Word> tokenize(std::string_view text = {});

}  // namespace velkor
