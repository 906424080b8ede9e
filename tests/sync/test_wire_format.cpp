// Record line codec: escaping, serialize/parse round trips and malformed lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "sync/mesh_event.h"
#include "sync_test_util.h"

namespace velkor {
namespace {

using testing::ev;

// Checks both directions of the record line: serialize joins ten fields with bars, parse takes
// them apart, and a record must survive the trip unchanged. esc and unesc make that possible by
// keeping bars and line ends out of the text fields. Writing is strict, while reading accepts
// looser numbers and unknown escapes; a line that breaks the format ends in MalformedLine with a
// fixed message.
TEST(RecordLine, SerializesTheDocumentedExample) {
    EXPECT_EQ(serialize(ev("A", 1, 1000, "100", "Tent 1", "08:00")), "v1|A|1|1000|100|Tent 1|08:00||1|");
    EXPECT_EQ(serialize(ev("A", -3, -1000, "7", "", "", "", "x", 0)), "v1|A|-3|-1000|7||||0|x");
}

TEST(RecordLine, EscapeTable) {
    // Only the bar, the backslash, CR and LF are replaced. The backslash has to be among them: a
    // typed \p would otherwise be read back as a bar.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"a|b", "a\\pb"},
        {"back\\slash", "back\\\\slash"},
        {"cr\rlf\n", "cr\\rlf\\n"},
        {"\r\n", "\\r\\n"},
        {"tab\there", "tab\there"},
        {"\\p", "\\\\p"},
        {"end\\", "end\\\\"},
        {"Zürich – 東京", "Zürich – 東京"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(esc(c.in), c.out) << c.in;
        EXPECT_EQ(unesc(c.out), c.in) << c.out;
    }
}

TEST(RecordLine, UnescapeOfForeignText) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"trailing\\", "trailing\\"},  // a backslash at the very end stays
        {"\\q", "q"},                  // unknown escape: the character alone
        {"\\", "\\"},
        {"\\\\\\", "\\\\"},  // pair then lone trailing backslash
        {"\\é", "é"},        // a multi-byte character after the backslash
        {"\\|", "|"},
        {"a\\pb\\rc\\nd", "a|b\rc\nd"},
    };
    // Checked in one direction only, since a text such as \q is read as q and would not be written
    // back with its backslash.
    for (const auto& c : cases) EXPECT_EQ(unesc(c.in), c.out) << c.in;
}

TEST(RecordLine, HostileTextRoundTrips) {
    // The last entry gives its length, because a plain literal would stop at the nul.
    const std::string hostile[] = {
        "",
        "|",
        "||",
        "\\",
        "\\\\",
        "end\\",
        "\\p",
        "\\n",
        "\r",
        "\n",
        "\r\n",
        "a|b\nc\\",
        "\t tab ",
        "Ünïcødé | 東京 | 🏃",
        "\\\\p",
        "|\\|\\|",
        "v1|A|1|1|b|t|i|o|1|c",
        std::string("nul\0byte", 8),
    };
    for (const auto& s : hostile) {
        // The same hostile text in every text field at once, and in each alone.
        MeshEvent all = ev(s, 5, 1700000000, s, s, s, s, s);
        // Field -1 takes the record with the text in all six text fields; 0 to 5 put it in one
        // field and leave the others plain, which shows the field at fault.
        for (int field = -1; field < 6; ++field) {
            MeshEvent e = ev("A", 1, 2, "100", "T", "I", "O", "C");
            switch (field) {
                case -1:
                    e = all;
                    break;
                case 0:
                    e.station = s;
                    break;
                case 1:
                    e.bib = s;
                    break;
                case 2:
                    e.tent = s;
                    break;
                case 3:
                    e.intime = s;
                    break;
                case 4:
                    e.outtime = s;
                    break;
                case 5:
                    e.comment = s;
                    break;
            }
            const std::string line = serialize(e);
            // Ten fields need nine bars, so a bar from the text that was not escaped would raise
            // the count.
            EXPECT_EQ(std::count(line.begin(), line.end(), '|'), 9) << line;
            // A raw line end inside a record would make a transport that splits at line ends
            // deliver it as two lines.
            EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
            EXPECT_EQ(parse(line), e) << line;
        }
    }
}

TEST(RecordLine, NumbersAndCsendRoundTrip) {
    // The lowest value has no positive counterpart in 64 bits, so code that writes the sign and
    // then negates would fail on it.
    const std::int64_t lo = std::numeric_limits<std::int64_t>::min();
    const std::int64_t hi = std::numeric_limits<std::int64_t>::max();
    for (std::int64_t n : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{4102444800}, lo, hi}) {
        for (int csend : {0, 1}) {
            MeshEvent e = ev("A", n, n, "1", "", "", "", csend ? "c" : "", csend);
            EXPECT_EQ(parse(serialize(e)), e);
        }
    }
    // A record made without naming csend has 1.
    EXPECT_EQ(parse(serialize(ev("A", 1, 2, "3"))).csend, 1);
}

TEST(RecordLine, AcceptedNumberForms) {
    struct Case {
        std::string seq;
        std::int64_t value;
    } cases[] = {
        {"7", 7},   {" 7 ", 7},           {"+7", 7},
        {"-7", -7}, {"007", 7},           {"\t7", 7},
        {"-0", 0},  {"\u30007\u3000", 7}, {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
    };
    for (const auto& c : cases) {
        const std::string line = "v1|A|" + c.seq + "|" + c.seq + "|b|t|i|o|1|c";
        MeshEvent e = parse(line);
        EXPECT_EQ(e.seq, c.value) << line;
        EXPECT_EQ(e.ts, c.value) << line;
    }
    // Any number other than zero becomes 1. Unlike sequence and time, this field may exceed 64
    // bits, as only zero or not zero matters.
    struct CsendCase {
        std::string field;
        int csend;
    } csends[] = {{"1", 1},
                  {"0", 0},
                  {"2", 1},
                  {"-1", 1},
                  {"00", 0},
                  {" 0 ", 0},
                  {"+0", 0},
                  {"100000000000000000000000000000", 1},
                  {"000000000000000000000000000000", 0}};
    for (const auto& c : csends)
        EXPECT_EQ(parse("v1|A|1|2|b|t|i|o|" + c.field + "|c").csend, c.csend) << c.field;
}

TEST(RecordLine, EmptyTextFieldsParse) {
    // Text fields may be empty, the station included; the three number fields may not, as the
    // malformed lines below show.
    EXPECT_EQ(parse("v1||1|2|||||1|"), ev("", 1, 2, ""));
}

TEST(RecordLine, MalformedLines) {
    // The order of checks decides the message: number of fields, then protocol, then numbers.
    // "v9|a|b" therefore complains of 3 fields and not of v9. Empty fields at the end count, so
    // "c|||" makes 13. The message for numbers does not say which of the three was bad.
    struct Case {
        std::string line, message;
    } cases[] = {
        {"v9|a|b", "expected 10 fields, got 3"},
        {"", "expected 10 fields, got 1"},
        {"v1|A|1|2|b|t|i|o|1", "expected 10 fields, got 9"},
        {"v1|A|1|2|b|t|i|o|1|c|extra", "expected 10 fields, got 11"},
        {"v1|A|1|2|b|t|i|o|1|c|||", "expected 10 fields, got 13"},
        {"v9|A|1|2|b|t|i|o|1|c", "unknown protocol 'v9'"},
        {"V1|A|1|2|b|t|i|o|1|c", "unknown protocol 'V1'"},
        {" v1|A|1|2|b|t|i|o|1|c", "unknown protocol ' v1'"},
        {"|A|1|2|b|t|i|o|1|c", "unknown protocol ''"},
        {"it's|A|1|2|b|t|i|o|1|c", "unknown protocol \"it's\""},
        {"v9|A|x|2|b|t|i|o|1|c", "unknown protocol 'v9'"},  // protocol is checked first
        {"v1|A|x|2|b|t|i|o|1|c", "bad seq/ts/csend"},
        {"v1|A|1|x|b|t|i|o|1|c", "bad seq/ts/csend"},
        {"v1|A|1|2|b|t|i|o|x|c", "bad seq/ts/csend"},
        {"v1|A||2|b|t|i|o|1|c", "bad seq/ts/csend"},
        {"v1|A|1|2|b|t|i|o||c", "bad seq/ts/csend"},
        {"v1|A|1.5|2|b|t|i|o|1|c", "bad seq/ts/csend"},
        {"v1|A|+|2|b|t|i|o|1|c", "bad seq/ts/csend"},
        {"v1|A|--1|2|b|t|i|o|1|c", "bad seq/ts/csend"},
        {"v1|A|+ 1|2|b|t|i|o|1|c", "bad seq/ts/csend"},
        {"v1|A|1 2|2|b|t|i|o|1|c", "bad seq/ts/csend"},
        {"v1|A|0x10|2|b|t|i|o|1|c", "bad seq/ts/csend"},
        {"v1|A|9223372036854775808|2|b|t|i|o|1|c", "bad seq/ts/csend"},
        {"v1|A|1|-9223372036854775809|b|t|i|o|1|c", "bad seq/ts/csend"},
    };
    for (const auto& c : cases) {
        try {
            (void)parse(c.line);
            // Reached only when parse accepted the line; an exception of another type is not
            // caught here and fails the test too.
            ADD_FAILURE() << "parsed: " << c.line;
        } catch (const MalformedLine& err) {
            EXPECT_EQ(std::string(err.what()), c.message) << c.line;
        }
    }
}

}  // namespace
}  // namespace velkor
