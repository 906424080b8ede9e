// Cutting messages into pieces, normalising what is sent, and the hidden-text placeholder.
#include "app/engine/split.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/panels/placeholder.h"
#include "common/unicode.h"

namespace velkor {
namespace {

std::string word(std::size_t n, char c = 'A') {
    return std::string(n, c);
}

// Counts characters with char_count and not bytes, the measure in which the limit of 130 is meant.
std::vector<std::size_t> lengths(const std::vector<std::string>& pieces) {
    std::vector<std::size_t> out;
    for (const auto& p : pieces) out.push_back(char_count(p));
    return out;
}

TEST(SplitChunks, PiecesAtWordBoundaries) {
    struct Case {
        std::string name;
        std::string text;
        std::vector<std::size_t> want;
    };
    // Joining spaces count towards the limit. 60 + 1 + 60 gives 121; with a space and 10 more it
    // would be 132, so the last word starts a new piece, while a space and 8 more make exactly
    // 130. Of a word of 131, the one letter left over is joined by " BC DE" to make 7.
    const std::vector<Case> cases = {
        {"empty", "", {}},
        {"blanks only", "  \t\n ", {}},
        {"one word", "HELLO", {5}},
        {"exactly the limit", word(130), {130}},
        {"131 characters", word(131), {130, 1}},
        {"260 characters", word(260), {130, 130}},
        {"261 characters", word(261), {130, 130, 1}},
        {"60 + 60 + 10", word(60) + " " + word(60, 'B') + " " + word(10, 'C'), {121, 10}},
        {"60 + 60 + 8 fits", word(60) + " " + word(60, 'B') + " " + word(8, 'C'), {130}},
        {"cut word joined by what follows", word(131) + " BC DE", {130, 7}},
        {"piece before a long word is emitted", "HI " + word(140), {2, 130, 10}},
    };
    for (const auto& c : cases) {
        const auto pieces = split_chunks(c.text);
        EXPECT_EQ(lengths(pieces), c.want) << c.name;
        for (const auto& p : pieces) {
            EXPECT_FALSE(p.empty()) << c.name;
            EXPECT_LE(char_count(p), 130u) << c.name;
        }
    }
}

TEST(SplitChunks, KeepsTheTextAndCountsCharactersNotBytes) {
    const auto pieces = split_chunks(word(60) + " " + word(60, 'B') + " " + word(10, 'C'));
    ASSERT_EQ(pieces.size(), 2u);
    // The space at which the text is cut belongs to neither piece.
    EXPECT_EQ(pieces[0], word(60) + " " + word(60, 'B'));
    EXPECT_EQ(pieces[1], word(10, 'C'));

    std::string umlauts;
    for (int i = 0; i < 131; ++i) umlauts += "\xc3\x84";  // 131 x Ä, 262 bytes
    const auto cut = split_chunks(umlauts);
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_EQ(char_count(cut[0]), 130u);
    EXPECT_EQ(cut[1], "\xc3\x84");
    // With a limit of 3 the long word is cut into ABC and DEF. GH cannot join DEF, as that would
    // make 6, so it stands alone.
    EXPECT_EQ(lengths(split_chunks("ABCDEF GH", 3)), (std::vector<std::size_t>{3, 3, 2}));
}

TEST(NormaliseSend, UpperCasesAndCollapsesBlanks) {
    EXPECT_EQ(normalise_send("hello   world"), "HELLO WORLD");
    EXPECT_EQ(normalise_send("  cq\tcq\n\nde  k1abc  "), "CQ CQ DE K1ABC");
    EXPECT_EQ(normalise_send(" \t "), "");
    // One letter may become two: the sharp s turns into SS. The literal is in two parts because
    // the e after \x9f would be read as another hex digit.
    EXPECT_EQ(normalise_send("stra\xc3\x9f"
                             "e"),
              "STRASSE");
}

TEST(Placeholder, BlockCountFollowsTheLength) {
    const std::string blk = "\u2592";
    // Counts only the blocks at the start and moves on by the byte length of one block, stopping
    // at the first other text.
    auto blocks = [&](const std::string& p) {
        std::size_t n = 0;
        for (std::size_t i = 0; p.compare(i, blk.size(), blk) == 0; i += blk.size()) ++n;
        return n;
    };
    struct Case {
        std::size_t len;
        std::size_t want;
    };
    // The count is half the length, rounded down and held between 3 and 24: 7 gives 3, 47 gives
    // 23, and 200 stays at 24.
    for (const Case c : {Case{1, 3}, Case{2, 3}, Case{7, 3}, Case{8, 4}, Case{10, 5}, Case{47, 23},
                         Case{48, 24}, Case{200, 24}}) {
        const std::string p = placeholder(word(c.len));
        EXPECT_EQ(blocks(p), c.want) << c.len;
        // The rest begins right after the expected blocks and is compared in full, so a surplus
        // block would show here.
        EXPECT_EQ(p.substr(c.want * blk.size()), "  (click to reveal)") << c.len;
    }
    // Characters, not bytes: ten two-byte letters give five blocks.
    std::string ten;
    for (int i = 0; i < 10; ++i) ten += "\xc3\xa9";
    EXPECT_EQ(blocks(placeholder(ten)), 5u);
}

}  // namespace
}  // namespace velkor
