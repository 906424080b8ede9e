// The paddle keyer as a pure state machine: paddle press and release sequences against the exact
// elements (and their ticks) they must give, with a dit of 10 ticks.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "morse/keyer.h"

namespace velkor {
namespace {

constexpr std::int64_t DIT = 10;

// One paddle change: "d+" / "d-" press / release the dit paddle, "D+" / "D-" the dah paddle.
struct Action {
    std::int64_t at;
    const char* what;
};

struct Case {
    const char* name;
    KeyerMode mode;
    std::vector<Action> actions;
    // Every element as "<kind><down>-<up>", kind "." dit, "-" dah, "s" straight.
    const char* elements;
};

char kind_char(KeyerElement e) {
    switch (e) {
        case KeyerElement::Dit:
            return '.';
        case KeyerElement::Dah:
            return '-';
        case KeyerElement::Straight:
            return 's';
    }
    return '?';
}

struct Outcome {
    std::string elements;
    bool idle_at_end = false;
    bool alternates = true;  // edges alternate down, up, down...
};

// Applies the actions in time order, collecting every edge, then lets the keyer run on to `end`.
Outcome play(Keyer& k, const std::vector<Action>& actions, std::int64_t end = 1000) {
    std::ostringstream out;
    bool down = false;
    Outcome r;
    auto drain = [&](std::int64_t until) {
        while (auto e = k.next(until)) {
            if (e->down == down) r.alternates = false;
            down = e->down;
            if (e->down) {
                if (out.tellp() > 0) out << ' ';
                out << kind_char(e->element) << e->at;
            } else {
                out << '-' << e->at;
            }
        }
    };
    // Changes on one tick reach the keyer together, as from one audio block.
    std::optional<std::int64_t> last;
    for (const Action& a : actions) {
        if (last != a.at) drain(a.at);
        last = a.at;
        const std::string w = a.what;
        k.paddle(w[0] == 'd' ? Paddle::Dit : Paddle::Dah, w[1] == '+');
    }
    drain(end);
    r.elements = out.str();
    r.idle_at_end = k.idle();
    return r;
}

const std::vector<Case> CASES = {
    // Single elements; a paddle released at once still gets its whole element.
    {"dit tapped", KeyerMode::IambicB, {{0, "d+"}, {3, "d-"}}, ".0-10"},
    {"dah tapped", KeyerMode::IambicB, {{0, "D+"}, {3, "D-"}}, "-0-30"},
    {"dit held over two decisions", KeyerMode::IambicB, {{5, "d+"}, {30, "d-"}}, ".5-15 .25-35"},
    {"dah held repeats", KeyerMode::IambicA, {{0, "D+"}, {45, "D-"}}, "-0-30 -40-70"},
    {"release on the decision tick is too late", KeyerMode::IambicB, {{0, "d+"}, {20, "d-"}}, ".0-10 .20-30"},
    {"press on the decision tick starts at once",
     KeyerMode::IambicB,
     {{0, "d+"}, {5, "d-"}, {20, "D+"}, {21, "D-"}},
     ".0-10 -20-50"},
    // Squeezes: dit first, the dah 3 ticks later, both held until a release point.
    {"B squeeze released in the second dah",
     KeyerMode::IambicB,
     {{0, "d+"}, {3, "D+"}, {100, "d-"}, {100, "D-"}},
     ".0-10 -20-50 .60-70 -80-110 .120-130"},
    {"A squeeze released in the second dah",
     KeyerMode::IambicA,
     {{0, "d+"}, {3, "D+"}, {100, "d-"}, {100, "D-"}},
     ".0-10 -20-50 .60-70 -80-110"},
    {"B squeeze released in the dah's space",
     KeyerMode::IambicB,
     {{0, "d+"}, {3, "D+"}, {55, "d-"}, {55, "D-"}},
     ".0-10 -20-50 .60-70"},
    {"A squeeze released in the dah's space",
     KeyerMode::IambicA,
     {{0, "d+"}, {3, "D+"}, {55, "d-"}, {55, "D-"}},
     ".0-10 -20-50"},
    {"B squeeze released in the first dit",
     KeyerMode::IambicB,
     {{0, "d+"}, {3, "D+"}, {7, "d-"}, {8, "D-"}},
     ".0-10 -20-50"},
    // In A a dah pressed during the dit is a new press: remembered although let go at once.
    {"A squeeze released in the first dit",
     KeyerMode::IambicA,
     {{0, "d+"}, {3, "D+"}, {7, "d-"}, {8, "D-"}},
     ".0-10 -20-50"},
    {"B squeeze released on the decision tick",
     KeyerMode::IambicB,
     {{0, "d+"}, {3, "D+"}, {60, "d-"}, {60, "D-"}},
     ".0-10 -20-50 .60-70 -80-110"},
    {"A squeeze released on the decision tick",
     KeyerMode::IambicA,
     {{0, "d+"}, {3, "D+"}, {60, "d-"}, {60, "D-"}},
     ".0-10 -20-50 .60-70"},
    {"B dah first, dit released first",
     KeyerMode::IambicB,
     {{0, "D+"}, {10, "d+"}, {35, "d-"}, {62, "D-"}},
     "-0-30 .40-50 -60-90"},
    {"A dah first, dit released first",
     KeyerMode::IambicA,
     {{0, "D+"}, {10, "d+"}, {35, "d-"}, {62, "D-"}},
     "-0-30 .40-50 -60-90"},
    {"both pressed on one tick: the first call leads",
     KeyerMode::IambicB,
     {{0, "D+"}, {0, "d+"}, {1, "D-"}, {1, "d-"}},
     "-0-30 .40-50"},
    // Paddle memory: a tap of the other paddle during an element, released before it ends.
    {"A dit tapped during a dah",
     KeyerMode::IambicA,
     {{0, "D+"}, {5, "D-"}, {12, "d+"}, {14, "d-"}},
     "-0-30 .40-50"},
    {"B dit tapped during a dah's space",
     KeyerMode::IambicB,
     {{0, "D+"}, {5, "D-"}, {33, "d+"}, {34, "d-"}},
     "-0-30 .40-50"},
    {"A dah tapped during a dit",
     KeyerMode::IambicA,
     {{0, "d+"}, {2, "d-"}, {4, "D+"}, {6, "D-"}},
     ".0-10 -20-50"},
    {"A same paddle tapped again during its space",
     KeyerMode::IambicA,
     {{0, "d+"}, {2, "d-"}, {13, "d+"}, {14, "d-"}},
     ".0-10 .20-30"},
    {"dit held, dah tapped: dah then dits again",
     KeyerMode::IambicA,
     {{0, "d+"}, {4, "D+"}, {6, "D-"}, {75, "d-"}},
     ".0-10 -20-50 .60-70"},
    {"auto-repeat presses change nothing",
     KeyerMode::IambicB,
     {{0, "d+"}, {4, "d+"}, {8, "d+"}, {12, "d-"}},
     ".0-10"},
    // Ultimatic: the paddle pressed last wins while both are down.
    {"Ultimatic dah pressed last repeats",
     KeyerMode::Ultimatic,
     {{0, "d+"}, {15, "D+"}, {95, "d-"}, {95, "D-"}},
     ".0-10 -20-50 -60-90"},
    {"Ultimatic dah let go: the held dit comes back",
     KeyerMode::Ultimatic,
     {{0, "d+"}, {15, "D+"}, {55, "D-"}, {75, "d-"}},
     ".0-10 -20-50 .60-70"},
    {"Ultimatic dit pressed last repeats",
     KeyerMode::Ultimatic,
     {{0, "D+"}, {10, "d+"}, {70, "D-"}, {70, "d-"}},
     "-0-30 .40-50 .60-70"},
    {"Ultimatic tap remembered",
     KeyerMode::Ultimatic,
     {{0, "d+"}, {3, "D+"}, {5, "D-"}, {25, "d-"}},
     ".0-10 -20-50"},
    // Bug: automatic dits, the dah contact straight.
    {"Bug dits while held", KeyerMode::Bug, {{0, "d+"}, {35, "d-"}}, ".0-10 .20-30"},
    {"Bug dit tapped completes", KeyerMode::Bug, {{0, "d+"}, {1, "d-"}}, ".0-10"},
    {"Bug dah keyed straight",
     KeyerMode::Bug,
     {{50, "D+"}, {87, "D-"}, {100, "D+"}, {104, "D-"}},
     "s50-87 s100-104"},
    {"Bug dah paddle ignores the dit rhythm",
     KeyerMode::Bug,
     {{0, "d+"}, {5, "d-"}, {13, "D+"}, {60, "D-"}},
     ".0-10 s13-60"},
    {"Bug dah closed across a dit holds the key",
     KeyerMode::Bug,
     {{0, "D+"}, {5, "d+"}, {6, "d-"}, {8, "D-"}},
     "s0-15"},
    {"Bug dah on one tick keys nothing", KeyerMode::Bug, {{50, "D+"}, {50, "D-"}}, ""},
};

class KeyerTable : public ::testing::TestWithParam<Case> {};

TEST_P(KeyerTable, GivesExactlyTheseElements) {
    const Case& c = GetParam();
    Keyer k(c.mode, DIT);
    const Outcome r = play(k, c.actions);
    EXPECT_EQ(r.elements, c.elements);
    EXPECT_TRUE(r.alternates);
    EXPECT_TRUE(r.idle_at_end);
    EXPECT_FALSE(k.key_down());
}

INSTANTIATE_TEST_SUITE_P(Sequences, KeyerTable, ::testing::ValuesIn(CASES), [](const auto& info) {
    std::string n = info.param.name;
    std::replace_if(
        n.begin(), n.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
    return n;
});

TEST(Keyer, IsBusyUntilTheLastElementsSpaceIsOver) {
    Keyer k(KeyerMode::IambicB, DIT);
    EXPECT_TRUE(k.idle());
    k.paddle(Paddle::Dah, true);
    k.paddle(Paddle::Dah, false);
    EXPECT_FALSE(k.idle());
    ASSERT_EQ(k.next(0), (KeyerEdge{0, true, KeyerElement::Dah}));
    EXPECT_FALSE(k.next(29).has_value());
    EXPECT_FALSE(k.idle());  // key down
    ASSERT_EQ(k.next(30), (KeyerEdge{30, false, KeyerElement::Dah}));
    EXPECT_FALSE(k.next(39).has_value());
    EXPECT_FALSE(k.idle());  // in the trailing space a paddle may still ask for more
    EXPECT_FALSE(k.next(40).has_value());
    EXPECT_TRUE(k.idle());
    EXPECT_EQ(k.now(), 40);
}

TEST(Keyer, SpeedAndModeChangesWaitForTheNextElement) {
    Keyer k(KeyerMode::IambicB, DIT);
    k.paddle(Paddle::Dit, true);
    k.paddle(Paddle::Dah, true);  // squeeze
    ASSERT_TRUE(k.next(0).has_value());
    k.set_dit(20);
    k.set_mode(KeyerMode::IambicA);
    EXPECT_EQ(k.dit(), DIT);  // the dit being formed keeps its length...
    EXPECT_EQ(k.next(100), (KeyerEdge{10, false, KeyerElement::Dit}));
    // ...and its space; the dah then runs at the new speed.
    EXPECT_EQ(k.next(100), (KeyerEdge{20, true, KeyerElement::Dah}));
    EXPECT_EQ(k.dit(), 20);
    k.paddle(Paddle::Dit, false);
    k.paddle(Paddle::Dah, false);
    EXPECT_EQ(k.next(1000), (KeyerEdge{80, false, KeyerElement::Dah}));
    // Mode A now: the squeeze let go during the dah sends nothing more.
    EXPECT_FALSE(k.next(1000).has_value());
    EXPECT_EQ(k.mode(), KeyerMode::IambicA);
}

TEST(Keyer, ABugSwitchWaitsUntilIdle) {
    Keyer k(KeyerMode::IambicA, DIT);
    k.paddle(Paddle::Dah, true);
    ASSERT_TRUE(k.next(0).has_value());
    k.set_mode(KeyerMode::Bug);
    EXPECT_EQ(k.mode(), KeyerMode::IambicA);
    k.paddle(Paddle::Dah, false);
    EXPECT_EQ(k.next(1000), (KeyerEdge{30, false, KeyerElement::Dah}));
    EXPECT_FALSE(k.next(1000).has_value());
    EXPECT_EQ(k.mode(), KeyerMode::Bug);
    k.paddle(Paddle::Dah, true);
    EXPECT_EQ(k.next(1000), (KeyerEdge{1000, true, KeyerElement::Straight}));
}

}  // namespace
}  // namespace velkor
