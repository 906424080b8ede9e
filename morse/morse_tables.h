// The Morse tables shared by the whole terminal: character to pattern, the prosigns an operator
// may type in angle brackets, and keyed pattern back to text.
//
// A pattern is a text of '.' (dit) and '-' (dah), first element first. The tables are built once,
// on first use, and never change afterwards; they are safe to read from any thread.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velkor {

// A Morse pattern: '.' for a dit, '-' for a dah.
using Pattern = std::string;

// Character (upper-case letter, digit or one of 18 punctuation marks) to pattern; 54 entries.
using MorseTable = std::map<char, Pattern>;
// Prosign name to pattern, in the fixed order AR SK BT KN BK AS SOS; 7 entries.
using ProsignTable = std::vector<std::pair<std::string, Pattern>>;
// Pattern to decoded text (one character or a bracketed prosign name such as "<AR>"); 57 entries.
using DecodeTable = std::map<Pattern, std::string, std::less<>>;

const MorseTable& morse_table();
const ProsignTable& prosign_table();
const DecodeTable& decode_table();

// The tables by their usual names. They refer to function-local statics, so they are usable from
// any translation unit that includes this header, also during its static initialisation.
inline const MorseTable& MORSE = morse_table();
inline const ProsignTable& PROSIGNS = prosign_table();
inline const DecodeTable& DECODE = decode_table();

// The pattern of a prosign name ("AR", "SOS", ...), or nothing when the name is not a prosign.
std::optional<Pattern> prosign_pattern(std::string_view name);

// The text a keyed pattern decodes to, or nothing when the pattern has no entry in DECODE.
std::optional<std::string> decode_pattern(std::string_view pattern);

}  // namespace velkor
