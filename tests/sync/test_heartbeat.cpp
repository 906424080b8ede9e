// Processed bibs, the bib-set checksum and heartbeat lines.
#include <gtest/gtest.h>

#include "sync/heartbeat.h"
#include "sync_test_util.h"

namespace velkor {
namespace {

using testing::blank_record;

// Rows are (bib, InTime, OutTime). Each record starts from blank_record(), so a test spells out
// just the two times, and rows enter the table in the order written, which the tie between "07"
// and "7" below depends on.
RecordTable with_times(std::initializer_list<std::tuple<const char*, const char*, const char*>> rows) {
    RecordTable t;
    for (auto [bib, in, out] : rows) {
        Record r = blank_record();
        r.set("InTime", in);
        r.set("OutTime", out);
        t.add(bib, r);
    }
    return t;
}

TEST(Heartbeat, ProcessedBibsOrder) {
    RecordTable t = with_times(
        {{"5", "08:00", ""}, {"12", "08:05", ""}, {"3", "", ""}, {"100", "09:00", ""}, {"ABC", "10:00", ""}});
    // Bib 3 has neither time and drops out. The rest sort by value, 5 < 12 < 100, where a text
    // sort would give 100, 12, 5; "ABC" is not a number and follows them.
    EXPECT_EQ(checked_in_bibs(t), (std::vector<std::string>{"5", "12", "100", "ABC"}));

    RecordTable u = with_times({{"b", "x", ""},
                                {"07", "x", ""},
                                {"A", "", "x"},                        // out-time alone counts
                                {"7", "x", ""},                        // equal value: table order kept
                                {"99999999999999999999999", "x", ""},  // longer than 64 bits
                                {"10", " \t", "\u3000"},               // white space only: not processed
                                {"-3", "x", ""},                       // not all digits
                                {"é", "x", ""},
                                {"", "x", ""},  // empty bib is not all digits
                                {"0", "x", ""}});
    u.add("none", Record{});  // no time fields at all
    // "07" and "7" both count as 7, so they keep their table order. Bibs that are not all digits
    // come after the numbers in byte order: "", "-3", "A", "b", "é". Bib 10 and "none" are missing
    // because neither has a usable time.
    EXPECT_EQ(checked_in_bibs(u),
              (std::vector<std::string>{"0", "07", "7", "99999999999999999999999", "", "-3", "A", "b", "é"}));
}

TEST(Heartbeat, Checksum) {
    // CRC-32 over no bytes is 0, and the result is padded to eight digits.
    EXPECT_EQ(bibset_checksum({}), "00000000");
    // CRC-32 of "100,12,5" (the bibs sorted as text).
    EXPECT_EQ(bibset_checksum({"5", "12", "100"}), bibset_checksum({"100", "5", "12"}));
    EXPECT_EQ(bibset_checksum({"123456789"}), "cbf43926");  // the CRC-32 check value
    // A lone bib is hashed as its plain text, with no comma added.
    EXPECT_EQ(bibset_checksum({"a"}), "e8b7be43");
    EXPECT_NE(bibset_checksum({"5", "12"}), bibset_checksum({"5", "13"}));
    const std::string cs = bibset_checksum({"5", "12", "100", "ABC", "é"});
    // Heartbeats are compared as text, so the form is fixed: eight digits, lower case.
    EXPECT_EQ(cs.size(), 8u);
    EXPECT_EQ(cs.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(Heartbeat, BuildAndParse) {
    RecordTable t = with_times(
        {{"5", "08:00", ""}, {"12", "08:05", ""}, {"3", "", ""}, {"100", "09:00", ""}, {"ABC", "10:00", ""}});
    const std::string line = make_heartbeat("Finish", t);
    const std::string cs = bibset_checksum({"5", "12", "100", "ABC"});
    // The table holds five bibs but the count is 4, since bib 3 has no time.
    EXPECT_EQ(line, "hb1|Finish|4|" + cs);
    EXPECT_EQ(parse_heartbeat(line), (Heartbeat{"Finish", 4, cs}));

    // "|" separates the fields, so one inside a station name has to be replaced; otherwise the
    // line would have five fields and the parser would refuse it, like "hb1|S|3|abc|extra" below.
    EXPECT_EQ(make_heartbeat("A|B", t), "hb1|A/B|4|" + cs);
    EXPECT_EQ(parse_heartbeat(make_heartbeat("A|B", t))->station, "A/B");
    EXPECT_EQ(make_heartbeat("Empty", RecordTable{}), "hb1|Empty|0|00000000");
}

TEST(Heartbeat, ParseTable) {
    struct Case {
        std::string line;
        std::optional<Heartbeat> want;
    } cases[] = {
        {"hb1|S|3|abc", Heartbeat{"S", 3, "abc"}},
        {"hb1|S| +3 |not hex", Heartbeat{"S", 3, "not hex"}},
        {"hb1|S|-2|", Heartbeat{"S", -2, ""}},
        {"hb1|||", std::nullopt},  // empty count
        {"hb1|S|x|abc", std::nullopt},
        {"hb1|S|3|abc|extra", std::nullopt},
        {"hb1|S|3", std::nullopt},
        {"hb1|S|99999999999999999999|abc", std::nullopt},
        {"v1|not|a|heartbeat|x|y|z|w|0", std::nullopt},
        {"hb2|S|3|abc", std::nullopt},
        {"HB1|S|3|abc", std::nullopt},
        {"", std::nullopt},
    };
    // The count may carry blanks and a sign, and the checksum is taken as it stands, even empty or
    // not hex. The tag must match in case, there must be exactly four fields, and a count that is
    // too large gives nullopt.
    for (const auto& c : cases) EXPECT_EQ(parse_heartbeat(c.line), c.want) << c.line;
}

}  // namespace
}  // namespace velkor
