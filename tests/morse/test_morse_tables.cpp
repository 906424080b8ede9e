/*
 * Pins down the Morse tables from both directions: characters and prosign names to patterns, and
 * patterns back to text. MORSE and PROSIGNS are checked first, then DECODE, which draws on both
 * and lets a prosign take any pattern it shares with a character. The tests only read the tables,
 * so they can run in any order.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "morse/morse_tables.h"

namespace velkor {
namespace {

TEST(MorseTables, Sizes) {
    EXPECT_EQ(MORSE.size(), 54u);
    EXPECT_EQ(PROSIGNS.size(), 7u);
    // 54 characters and 7 prosigns make 61 patterns, but AR, BT, KN and AS share theirs with '+',
    // '=', '(' and '&', which leaves 57 keys.
    EXPECT_EQ(DECODE.size(), 57u);
}

TEST(MorseTables, EveryPatternIsDitsAndDahsAndUnique) {
    std::set<Pattern> seen;
    for (const auto& [ch, pattern] : MORSE) {
        EXPECT_FALSE(pattern.empty()) << ch;
        EXPECT_LE(pattern.size(), 9u) << ch;
        EXPECT_EQ(pattern.find_first_not_of(".-"), std::string::npos) << ch;
        // insert() reports false for a pattern already seen; two characters with one pattern could
        // not both be decoded.
        EXPECT_TRUE(seen.insert(pattern).second) << "pattern shared: " << pattern;
    }
}

TEST(MorseTables, SampleEntries) {
    struct Case {
        char ch;
        const char* pattern;
    };
    const Case cases[] = {
        {'A', ".-"},     {'E', "."},      {'Q', "--.-"},    {'Z', "--.."},   {'0', "-----"},
        {'9', "----."},  {'.', ".-.-.-"}, {',', "--..--"},  {'?', "..--.."}, {'\'', ".----."},
        {'!', "-.-.--"}, {'/', "-..-."},  {'(', "-.--."},   {')', "-.--.-"}, {'&', ".-..."},
        {':', "---..."}, {';', "-.-.-."}, {'=', "-...-"},   {'+', ".-.-."},  {'-', "-....-"},
        {'_', "..--.-"}, {'"', ".-..-."}, {'$', "...-..-"}, {'@', ".--.-."},
    };
    for (const auto& c : cases) {
        // Stops before at(), which would throw for a missing key.
        ASSERT_TRUE(MORSE.count(c.ch)) << c.ch;
        EXPECT_EQ(MORSE.at(c.ch), c.pattern) << c.ch;
    }
    EXPECT_FALSE(MORSE.count('a'));
    EXPECT_FALSE(MORSE.count('<'));
    EXPECT_FALSE(MORSE.count('#'));
}

TEST(MorseTables, ProsignsInOrder) {
    const ProsignTable expected = {
        {"AR", ".-.-."},   {"SK", "...-.-"}, {"BT", "-...-"},      {"KN", "-.--."},
        {"BK", "-...-.-"}, {"AS", ".-..."},  {"SOS", "...---..."},
    };
    EXPECT_EQ(PROSIGNS, expected);
    EXPECT_EQ(prosign_pattern("SOS"), "...---...");
    EXPECT_EQ(prosign_pattern("HH"), std::nullopt);
    EXPECT_EQ(prosign_pattern("ar"), std::nullopt);  // names are upper case
}

TEST(MorseTables, DecodeProsignsWinOverCharacters) {
    struct Case {
        const char* pattern;
        const char* text;
    };
    const Case cases[] = {
        {".-.-.", "<AR>"},  {"-...-", "<BT>"},   {"-.--.", "<KN>"},      {".-...", "<AS>"},
        {"...-.-", "<SK>"}, {"-...-.-", "<BK>"}, {"...---...", "<SOS>"}, {".-.-.-", "."},
        {".-", "A"},        {"-.--.-", ")"},     {"-....-", "-"},        {"...-..-", "$"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_pattern(c.pattern), c.text) << c.pattern;
        EXPECT_EQ(DECODE.at(c.pattern), c.text) << c.pattern;
    }
    // An unknown pattern, the empty one and eight dits all give no value rather than an empty
    // string.
    EXPECT_EQ(decode_pattern("..--"), std::nullopt);
    EXPECT_EQ(decode_pattern(""), std::nullopt);
    EXPECT_EQ(decode_pattern("........"), std::nullopt);
}

TEST(MorseTables, DecodeInvertsEveryCharacterNotShadowedByAProsign) {
    const std::set<char> shadowed = {'+', '=', '(', '&'};
    for (const auto& [ch, pattern] : MORSE) {
        // These four decode to a prosign, so the round trip cannot return the character.
        if (shadowed.count(ch)) continue;
        EXPECT_EQ(DECODE.at(pattern), std::string(1, ch)) << pattern;
    }
    for (const auto& [pattern, text] : DECODE) {
        EXPECT_TRUE(text.size() == 1 || (text.front() == '<' && text.back() == '>')) << text;
    }
}

}  // namespace
}  // namespace velkor
