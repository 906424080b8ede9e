/*
 * Checks the two edits of the send box text: dropping its last word and adding decoded text.
 */
#include <gtest/gtest.h>

#include "app/keying/send_text.h"

using namespace velkor;

namespace {

struct EraseCase {
    const char* box;
    const char* want;
};

TEST(EraseLastWord, TheLastWordGoesTheSpaceBeforeItStays) {
    // Trailing white space goes along with the word: "CQ CQ   " loses three spaces and a CQ, but
    // keeps the space between the words.
    const EraseCase cases[] = {
        {"CQ CQ DE", "CQ CQ "}, {"CQ", ""},         {"CQ CQ   ", "CQ "}, {"", ""}, {"   ", ""},
        {"CQ CQ\t\n", "CQ "},   {"ÄÖ ÜBER", "ÄÖ "},
    };
    for (const EraseCase& c : cases) EXPECT_EQ(erase_last_word(c.box), c.want) << "box '" << c.box << "'";
}

TEST(AppendDecoded, WordGapOnlyAfterAWord) {
    // A word gap is dropped when the box is empty or already ends in a space, so spaces never pile
    // up.
    EXPECT_EQ(append_decoded("", " "), "");
    EXPECT_EQ(append_decoded("CQ ", " "), "CQ ");
    EXPECT_EQ(append_decoded("CQ", " "), "CQ ");
    EXPECT_EQ(append_decoded("CQ", "D"), "CQD");
    EXPECT_EQ(append_decoded("CQ ", "<AR>"), "CQ <AR>");
    EXPECT_EQ(append_decoded("", "[..--]"), "[..--]");
}

}  // namespace
