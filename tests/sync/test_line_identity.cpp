// Line identity: one identity for every copy of a sync line.
#include <gtest/gtest.h>

#include "sync/line_identity.h"
#include "sync/mesh_event.h"

namespace velkor {
namespace {

// An id depends on the field count for its tag: a v1 line needs exactly ten fields, so four or
// eleven give no id, and an hb1 line needs four. A chat1 line needs at least five, and further
// bars belong to its text, which is why "he|llo" still yields "chat1:m-1". Fields are copied into
// the id unparsed.
TEST(LineIdentity, Table) {
    struct Case {
        std::string line;
        std::optional<std::string> id;
    } cases[] = {
        {"v1|A|1|1000|100|Tent 1|08:00||1|", "v1:A:1"},
        {"v1|A|01|1000|100|Tent 1|08:00||1|", "v1:A:01"},  // as written, not as a number
        {"v1|A\\pB|7|1|b|t|i|o|1|c", "v1:A\\pB:7"},        // still escaped
        {"v1|A|x|1|b|t|i|o|1|c", "v1:A:x"},                // identity does not parse numbers
        {"v1|A|1|2", std::nullopt},
        {"v1|A|1|2|b|t|i|o|1|c|d", std::nullopt},
        {"chat1|A|ALL|m-1|hello", "chat1:m-1"},
        {"chat1|A|ALL|m-1|he|llo", "chat1:m-1"},
        {"chat1|A|ALL||hello", std::nullopt},  // empty message id
        {"chat1|A|ALL|m-1", std::nullopt},
        {"hb1|A|3", std::nullopt},
        {"hb1|A|3|abc|d", std::nullopt},
        {"", std::nullopt},
        {"hello world", std::nullopt},
        {"v2|A|1|2|b|t|i|o|1|c", std::nullopt},
        {"v1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(wire_identity(c.line), c.id) << c.line;
}

TEST(LineIdentity, HeartbeatIsADigestOfTheWholeLine) {
    // SHA-1("hb1|A|0|00000000") begins with these 16 hex digits.
    auto id = wire_identity("hb1|A|0|00000000");
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, "hb1:db96a3a31d880de2");
    EXPECT_EQ(wire_identity("hb1|A|0|00000000"), id);  // copies alike
    const std::string variants[] = {"hb1|B|0|00000000", "hb1|A|1|00000000", "hb1|A|0|00000001",
                                    "hb1|A |0|00000000", "hb1|A|00|00000000"};
    // Each variant differs from the first line in one field. "A " and "00" would collide with it
    // if fields were trimmed or read as numbers before hashing.
    for (const auto& v : variants) {
        auto other = wire_identity(v);
        ASSERT_TRUE(other) << v;
        EXPECT_NE(*other, *id) << v;
        // Four characters of "hb1:" plus 16 hex digits, 20 in all.
        EXPECT_EQ(other->size(), 4u + 16u);
    }
}

TEST(LineIdentity, RecordIdentityMatchesTheDedupKey) {
    // The bar in the station must be escaped on the wire, or the line would split into eleven
    // fields and have no identity. The id keeps that escaped form, hence esc() in the expected
    // value.
    MeshEvent e{"Tent|1", 42, 1000, "7", "", "", "", "", 1};
    EXPECT_EQ(wire_identity(serialize(e)), "v1:" + esc(e.station) + ":42");
    EXPECT_EQ(wire_identity(serialize(e)), wire_identity(serialize(e)));
}

}  // namespace
}  // namespace velkor
