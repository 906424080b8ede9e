// Bounded random-input loop over every line reader: no crash, no sanitizer report, and
// every record line that parses serialises back to an equal event.
#include <gtest/gtest.h>

#include <random>

#include "sync/chat.h"
#include "sync/heartbeat.h"
#include "sync/line_identity.h"
#include "sync/mesh_event.h"

namespace velkor {
namespace {

// Random lines biased towards the shapes the readers care about.
std::string random_line(std::mt19937& rng) {
    static const std::string pieces[] = {
        "v1|",
        "hb1|",
        "chat1|",
        "|",
        "\\",
        "\\p",
        "\\n",
        "\\r",
        "p",
        "0",
        "1",
        "-",
        "+",
        " ",
        "9223372036854775807",
        "9223372036854775808",
        "-9223372036854775808",
        "é",
        "東",
        "🏃",
        "\r",
        "\n",
        "\t",
        "A",
        "Tent 1",
        "08:00",
        std::string("\0", 1),
        "\xff",
        "\xc3",
        "\u3000",
    };
    std::string s;
    const int n = static_cast<int>(rng() % 24);
    for (int i = 0; i < n; ++i) {
        if (rng() % 4 == 0)
            s += static_cast<char>(rng() % 256);
        else
            s += pieces[rng() % std::size(pieces)];
    }
    return s;
}

TEST(RandomInput, ReadersSurviveAndRecordLinesRoundTrip) {
    const std::uint32_t seed = 7;
    std::mt19937 rng(seed);
    int parsed = 0;
    for (int i = 0; i < 200000; ++i) {
        std::string line = random_line(rng);
        // Make some lines exactly ten fields long so that parse gets past the count.
        if (i % 3 == 0) {
            line = "v1";
            for (int f = 1; f < 10; ++f) {
                std::string field = random_line(rng);
                std::erase(field, '|');
                if (f == 2 || f == 3 || f == 8) {
                    // Mostly well-formed numbers, sometimes with junk in front.
                    static const char* fronts[] = {"", " ", "-", "+", "\t", "00"};
                    std::string front = rng() % 5 == 0 ? field.substr(0, 3) : fronts[rng() % 6];
                    field = front + std::to_string(rng() % 50);
                }
                line += "|" + field;
            }
        }
        try {
            MeshEvent e = parse(line);
            ++parsed;
            ASSERT_EQ(parse(serialize(e)), e) << "seed " << seed << " line " << line;
        } catch (const MalformedLine&) {
        }
        if (auto c = parse_chat(line)) {
            // A chat rebuilt from what was read reads back the same.
            auto again = parse_chat(make_chat(c->sender, c->recipient, c->text, c->msgid));
            ASSERT_TRUE(again);
            if (c->sender.find_first_of("\r\n") == std::string::npos &&
                c->recipient.find_first_of("\r\n") == std::string::npos &&
                c->msgid.find_first_of("\r\n") == std::string::npos && !c->msgid.empty()) {
                EXPECT_EQ(again->sender, c->sender);
                EXPECT_EQ(again->recipient, c->recipient);
                EXPECT_EQ(again->msgid, c->msgid);
            }
        }
        (void)parse_heartbeat(line);
        (void)wire_identity(line);
        EXPECT_EQ(unesc(esc(line)), line);
    }
    EXPECT_GT(parsed, 1000) << "the generator should reach the number fields";
}

}  // namespace
}  // namespace velkor
