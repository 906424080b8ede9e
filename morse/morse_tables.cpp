/*
 * Holds the Morse data and answers lookups in both directions. The decode table is derived from
 * the character and prosign tables on its first use, so a new entry is written in one place and
 * becomes decodable with it. The two lookup functions return copies and report a miss as an empty
 * optional.
 */
#include "morse/morse_tables.h"

namespace velkor {

const MorseTable& morse_table() {
    static const MorseTable table = {
        {'A', ".-"},     {'B', "-..."},   {'C', "-.-."},    {'D', "-.."},    {'E', "."},
        {'F', "..-."},   {'G', "--."},    {'H', "...."},    {'I', ".."},     {'J', ".---"},
        {'K', "-.-"},    {'L', ".-.."},   {'M', "--"},      {'N', "-."},     {'O', "---"},
        {'P', ".--."},   {'Q', "--.-"},   {'R', ".-."},     {'S', "..."},    {'T', "-"},
        {'U', "..-"},    {'V', "...-"},   {'W', ".--"},     {'X', "-..-"},   {'Y', "-.--"},
        {'Z', "--.."},   {'0', "-----"},  {'1', ".----"},   {'2', "..---"},  {'3', "...--"},
        {'4', "....-"},  {'5', "....."},  {'6', "-...."},   {'7', "--..."},  {'8', "---.."},
        {'9', "----."},  {'.', ".-.-.-"}, {',', "--..--"},  {'?', "..--.."}, {'\'', ".----."},
        {'!', "-.-.--"}, {'/', "-..-."},  {'(', "-.--."},   {')', "-.--.-"}, {'&', ".-..."},
        {':', "---..."}, {';', "-.-.-."}, {'=', "-...-"},   {'+', ".-.-."},  {'-', "-....-"},
        {'_', "..--.-"}, {'"', ".-..-."}, {'$', "...-..-"}, {'@', ".--.-."},
    };
    return table;
}

const ProsignTable& prosign_table() {
    static const ProsignTable table = {
        {"AR", ".-.-."},   {"SK", "...-.-"}, {"BT", "-...-"},      {"KN", "-.--."},
        {"BK", "-...-.-"}, {"AS", ".-..."},  {"SOS", "...---..."},
    };
    return table;
}

const DecodeTable& decode_table() {
    static const DecodeTable table = [] {
        DecodeTable t;
        // The inverse of MORSE first, then the prosigns, which win where they share a pattern
        // with a character (+ = ( &).
        for (const auto& [ch, pattern] : morse_table()) t[pattern] = std::string(1, ch);
        // The order of the two loops matters, because a later assignment replaces an earlier one:
        // run the other way round, ".-.-." would decode to "+" instead of "<AR>". AR, BT, KN and
        // AS each take over a character's pattern, so 54 characters and 7 prosigns leave 57
        // entries.
        for (const auto& [name, pattern] : prosign_table()) t[pattern] = "<" + name + ">";
        return t;
    }();
    return table;
}

// The comparison is exact and case-sensitive; tokenize upper-cases its text before it asks.
std::optional<Pattern> prosign_pattern(std::string_view name) {
    for (const auto& [n, pattern] : prosign_table()) {
        if (n == name) return pattern;
    }
    return std::nullopt;
}

std::optional<std::string> decode_pattern(std::string_view pattern) {
    const auto& table = decode_table();
    // The table's std::less<> lets find compare the string_view directly, without building a
    // std::string for the key. An empty pattern misses like an unknown one.
    auto it = table.find(pattern);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

}  // namespace velkor
