/*
 * Checks how tokenize() splits UTF-8 text into words, each a list of dot-and-dash strings. One
 * parameterized test compares whole nested lists, so a wrong word boundary fails just as a wrong
 * code does. The rows cover white space, skipped characters, bracketed prosigns and non-ASCII
 * input.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morse/tokenize.h"

namespace velkor {
namespace {

using Words = std::vector<std::vector<std::string>>;

struct TokenizeCase {
    const char* name;
    std::string text;
    Words expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TokenizeCase; without it a failure would print the parameter as raw bytes.
void PrintTo(const TokenizeCase& c, std::ostream* os) {
    *os << c.name;
}

class TokenizeTest : public ::testing::TestWithParam<TokenizeCase> {};

TEST_P(TokenizeTest, Words) {
    const auto& c = GetParam();
    EXPECT_EQ(tokenize(c.text), c.expected) << c.name;
}

// A bracketed span runs from the first < to the next > and joins its codes into one: "<A<B>C"
// gives .- and -... as .--... and then C on its own. In the sharp s row the literal is split
// because a hex escape would otherwise take the following e as another digit.
const TokenizeCase kCases[] = {
    {"empty", "", {}},
    {"only white space", " \t\n\r  ", {}},
    {"only characters without an entry", "#%*~ ^|", {}},
    {"three words, lower case", "cq test 73", {{"-.-.", "--.-"}, {"-", ".", "...", "-"}, {"--...", "...--"}}},
    {"runs of white space make no empty words", "  E \t\n  T  ", {{"."}, {"-"}}},
    {"unknown characters skipped without a gap", "E#T", {{".", "-"}}},
    {"prosign does not end the word", "CQ<AR>", {{"-.-.", "--.-", ".-.-."}}},
    {"lower-case prosign", "<ar>", {{".-.-."}}},
    {"prosign name trimmed", "< sk >", {{"...-.-"}}},
    {"SOS prosign", "<SOS>", {{"...---..."}}},
    {"unknown bracketed name runs together", "<HH>", {{"........"}}},
    {"inner space contributes nothing", "<A B>", {{".--..."}}},
    {"empty brackets add nothing and do not split", "A<>B", {{".-", "-..."}}},
    {"blank brackets add nothing", "A< >B", {{".-", "-..."}}},
    {"unclosed bracket is skipped", "A<B", {{".-", "-..."}}},
    {"lone closing bracket is skipped", "A>B", {{".-", "-..."}}},
    {"bracketed span may hold another <", "<A<B>C", {{".--...", "-.-."}}},
    {"bracketed span of only unknown characters", "E<#>E", {{".", "."}}},
    {"dots and dashes are punctuation", "[..--]", {{".-.-.-", ".-.-.-", "-....-", "-....-"}}},
    {"sharp s upper-cases to two S",
     "stra\xc3\x9f"
     "e",
     {{"...", "-", ".-.", ".-", "...", "...", "."}}},
    {"fi ligature upper-cases to F I", "\xef\xac\x81x", {{"..-.", "..", "-..-"}}},
    {"other non-ASCII letters skipped", "caf\xc3\xa9", {{"-.-.", ".-", "..-."}}},
    {"no-break space separates words", "E\xc2\xa0T", {{"."}, {"-"}}},
    {"ideographic space separates words", "E\xe3\x80\x80T", {{"."}, {"-"}}},
    {"line separator separates words", "E\xe2\x80\xa8T", {{"."}, {"-"}}},
    {"invalid UTF-8 bytes skipped", "E\xff\xfeT", {{".", "-"}}},
    {"typed plus and equals are characters", "+=(&", {{".-.-.", "-...-", "-.--.", ".-..."}}},
};

// The tests are numbered by row, so inserting a row renumbers those after it; the name in the
// failure message is what identifies a case.
INSTANTIATE_TEST_SUITE_P(Cases, TokenizeTest, ::testing::ValuesIn(kCases));

TEST(Tokenize, DefaultArgumentIsEmpty) {
    EXPECT_TRUE(tokenize().empty());
}

}  // namespace
}  // namespace velkor
