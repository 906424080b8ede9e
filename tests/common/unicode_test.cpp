/*
 * Checks upper-casing, white space, counting, cutting, trimming and conversion on UTF-8 strings
 * spelled out as bytes, and then that malformed bytes decode and count alike.
 */
#include "common/unicode.h"

#include <gtest/gtest.h>

namespace velkor {
namespace {

TEST(Unicode, FullUpperCasing) {
    EXPECT_EQ(to_upper("cq de k1abc"), "CQ DE K1ABC");
    // The literal is split because a hex escape takes in every hex digit that follows, so the e
    // would join the byte before it.
    EXPECT_EQ(to_upper("stra\xc3\x9f"
                       "e"),
              "STRASSE");                                           // ß -> SS
    EXPECT_EQ(to_upper("\xef\xac\x81"), "FI");                      // ﬁ ligature
    EXPECT_EQ(to_upper("\xc3\xa9t\xc3\xa9"), "\xc3\x89T\xc3\x89");  // é -> É
}

TEST(Unicode, WhiteSpaceMatchesTheUsualDefinition) {
    for (char32_t c : {U' ', U'\t', U'\n', U'\v', U'\f', U'\r', char32_t{0x1C}, char32_t{0x1F},
                       char32_t{0x85}, char32_t{0xA0}, char32_t{0x2003}, char32_t{0x2028}, char32_t{0x3000}})
        EXPECT_TRUE(is_space(c)) << std::hex << static_cast<unsigned>(c);
    for (char32_t c : {U'a', U'0', U'_', char32_t{0x200B}, char32_t{0x00}, char32_t{0x7F}})
        EXPECT_FALSE(is_space(c)) << std::hex << static_cast<unsigned>(c);
}

TEST(Unicode, CountsAndCutsCodePoints) {
    // The bytes are 2 + 1 + 4 + 1, so a prefix of three code points is seven bytes and keeps the
    // emoji whole.
    const std::string s =
        "\xc3\xa9"
        "a\xf0\x9f\x98\x80"
        "b";  // é a 😀 b
    EXPECT_EQ(char_count(s), 4u);
    EXPECT_EQ(char_prefix(s, 3),
              "\xc3\xa9"
              "a\xf0\x9f\x98\x80");
    EXPECT_EQ(char_prefix(s, 10), s);
    EXPECT_EQ(char_prefix(s, 0), "");
}

TEST(Unicode, TrimAndRoundTrip) {
    EXPECT_EQ(trim("\xe2\x80\x83 x y\t\n"), "x y");
    EXPECT_EQ(trim(""), "");
    EXPECT_EQ(trim(" \t "), "");
    // One code point of each UTF-8 length, from one byte to four.
    const std::string s = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";
    EXPECT_EQ(to_utf8(to_u32(s)), s);
}

TEST(Unicode, MalformedInputNeverOverruns) {
    // Truncated sequences, stray continuation bytes, overlongs and surrogates.
    const std::string bad[] = {"\xc3",         "\xe2\x82",         "\x80\x80", "\xc0\xaf",
                               "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xff"};
    // A cut-off euro sign, two bytes long, must give two U+FFFD and not one for the sequence, and
    // char_count() must agree with to_u32().
    for (const auto& b : bad) {
        const std::u32string cps = to_u32(b);
        EXPECT_EQ(cps.size(), b.size()) << "each bad byte becomes one replacement";
        for (char32_t c : cps) EXPECT_EQ(c, 0xFFFDu);
        EXPECT_EQ(char_count(b), b.size());
    }
}

}  // namespace
}  // namespace velkor
