// Chat lines: escaping, building, parsing.
#include <gtest/gtest.h>

#include "common/unicode.h"
#include "sync/chat.h"
#include "sync_test_util.h"

namespace velkor {
namespace {

// Pins how chat fields become one line and come back: make_chat cleans, cuts and escapes, and
// parse_chat splits at the pipes and then unescapes. A backslash is doubled and a pipe becomes
// backslash-p, so a pipe inside a sender, recipient or id cannot be taken for a separator. Line
// breaks turn into blanks for good, so the round trip is exact only for text without them. The
// time comes from FakeClock, which makes generated ids predictable.
TEST(Chat, EscapeTable) {
    struct Case {
        std::string in, escaped, back;
    } cases[] = {
        {"hello", "hello", "hello"},
        {"a|b", "a\\pb", "a|b"},
        {"back\\slash", "back\\\\slash", "back\\slash"},
        {"two\nlines\r\nhere", "two lines  here", "two lines  here"},  // never restored
        {"\\p", "\\\\p", "\\p"},                                       // a typed backslash-p arrives as typed
        {"\\|", "\\\\\\p", "\\|"},
        {"end\\", "end\\\\", "end\\"},
        {"Grüße 東京", "Grüße 東京", "Grüße 東京"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chat_esc(c.in), c.escaped) << c.in;
        // Unescaping must be a single pass from the left: two backslashes and a p give a backslash
        // and a p, while replacing backslash-p first would leave a backslash and a pipe.
        EXPECT_EQ(chat_unesc(c.escaped), c.back) << c.escaped;
    }
}

TEST(Chat, TextThatEveryBusSplitsOrTrimsIsMadeWholeWhereTheLineIsMade) {
    testing::FakeClock fc;
    for (const char* c :
         {"\x0b", "\x0c", "\x1c", "\x1d", "\x1e", "\xc2\x85", "\xe2\x80\xa8", "\xe2\x80\xa9"}) {
        // The split character becomes one blank even when it takes two or three bytes, and the
        // blank and line feed at the end are dropped.
        const std::string line =
            make_chat("A", "ALL", std::string("need") + c + "water \n", "id", fc.clock());
        EXPECT_EQ(line, "chat1|A|ALL|id|need water");
    }
    // The cut to 100 characters leaves no blank at the end either.
    const std::string line = make_chat("A", "ALL", std::string(99, 'x') + " more", "id", fc.clock());
    // The 99 x's and the blank fill the 100 characters, so the cut itself ends on a blank;
    // trimming only before the cut would leave it there.
    EXPECT_EQ(parse_chat(line)->text, std::string(99, 'x'));
}

TEST(Chat, UnescapeOfForeignText) {
    EXPECT_EQ(chat_unesc("\\q"), "\\q");  // other escapes are left alone
    EXPECT_EQ(chat_unesc("\\"), "\\");
    EXPECT_EQ(chat_unesc("a\\pb\\pc"), "a|b|c");
    EXPECT_EQ(chat_unesc("\\\\\\\\"), "\\\\");
}

TEST(Chat, BuildsAndParsesALine) {
    testing::FakeClock fc;
    const std::string line = make_chat("Tent|1", "ALL", "Need water\nat 5", "id-1", fc.clock());
    EXPECT_EQ(line, "chat1|Tent\\p1|ALL|id-1|Need water at 5");
    auto c = parse_chat(line);
    ASSERT_TRUE(c);
    EXPECT_EQ(*c, (ParsedChat{"Tent|1", "ALL", "id-1", "Need water at 5"}));
}

TEST(Chat, DefaultMessageIdIsSenderAndMilliseconds) {
    testing::FakeClock fc;
    fc.now_ms = 1700000000123;
    // An empty id counts as none given, so both cases get the generated one.
    for (const auto& id : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        auto c = parse_chat(make_chat("A|B", "Tent 2", "hi", id, fc.clock()));
        ASSERT_TRUE(c);
        // Escaping happens once, when the line is built. An id made from the escaped sender would
        // be escaped again and come back with backslash-p in place of the pipe.
        EXPECT_EQ(c->msgid, "A|B-1700000000123");  // built from the raw sender
    }
}

TEST(Chat, TextIsCutTo100CharactersBeforeEscaping) {
    testing::FakeClock fc;
    std::string text;
    // The first 100 characters hold 10 pipes and 90 two-byte letters, 110 characters once escaped,
    // so a cut by bytes or after escaping would keep too little.
    for (int i = 0; i < 120; ++i) text += (i % 10 == 0) ? "|" : "é";
    auto c = parse_chat(make_chat("A", "ALL", text, "m", fc.clock()));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->text, char_prefix(text, 100));
    EXPECT_EQ(char_count(c->text), 100u);
    // Sender, recipient and id are never cut.
    const std::string long_id(300, 'i');
    c = parse_chat(make_chat(std::string(200, 's'), std::string(150, 'r'), "x", long_id, fc.clock()));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->sender.size(), 200u);
    EXPECT_EQ(c->recipient.size(), 150u);
    EXPECT_EQ(c->msgid, long_id);
}

// Four pipes are the minimum, and only the first four separate. Splitting comes before unescaping,
// which is why id\pq stays one field and reads id|q.
TEST(Chat, ParseTable) {
    struct Case {
        std::string line;
        std::optional<ParsedChat> want;
    } cases[] = {
        {"chat1|a|b|c", std::nullopt},
        {"chat1|a|b|c|", ParsedChat{"a", "b", "c", ""}},
        {"chat1|a|b|c|x|y|z", ParsedChat{"a", "b", "c", "x|y|z"}},  // raw "|" stays in text
        {"chat1||||", ParsedChat{"", "", "", ""}},
        {"chat2|a|b|c|d", std::nullopt},
        {"CHAT1|a|b|c|d", std::nullopt},
        {" chat1|a|b|c|d", std::nullopt},
        {"chat1", std::nullopt},
        {"", std::nullopt},
        {"v1|A|1|2|b|t|i|o|1|c", std::nullopt},
        {"chat1|s\\\\|r\\p|id\\pq|t\\\\p", ParsedChat{"s\\", "r|", "id|q", "t\\p"}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_chat(c.line), c.want) << c.line;
}

}  // namespace
}  // namespace velkor
