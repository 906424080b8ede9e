// The Vail adapter's MIDI messages read into key edges, and the adapter's intervals turned into
// edge times on the host's clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

#include "app/keying/vail_midi.h"

namespace velkor {
namespace {

struct MidiCase {
    const char* what;
    std::vector<std::vector<std::uint8_t>> messages;  // the last one is the one judged
    std::optional<MidiKeyEdge> edge;
};

void PrintTo(const MidiCase& c, std::ostream* os) {
    *os << c.what;
}

MidiKeyEdge edge(int note, bool down, std::optional<int> interval = std::nullopt) {
    return {note, down, interval};
}

class MidiTable : public ::testing::TestWithParam<MidiCase> {};

TEST_P(MidiTable, ReadsOnlyTheAdaptersKeyNotes) {
    const MidiCase& c = GetParam();
    VailMidiReader reader;
    std::optional<MidiKeyEdge> got;
    for (const auto& m : c.messages) got = reader.read(m);
    ASSERT_EQ(got.has_value(), c.edge.has_value());
    if (!got) return;
    EXPECT_EQ(got->note, c.edge->note);
    EXPECT_EQ(got->down, c.edge->down);
    EXPECT_EQ(got->interval_ms, c.edge->interval_ms);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, MidiTable,
    ::testing::Values(MidiCase{"straight key down", {{0x90, 0, 0x7F}}, edge(0, true)},
                      MidiCase{"straight key up", {{0x80, 0, 0x00}}, edge(0, false)},
                      MidiCase{"dit paddle", {{0x90, 1, 0x7F}}, edge(1, true)},
                      MidiCase{"dah paddle up", {{0x80, 2, 0x00}}, edge(2, false)},
                      MidiCase{"note on with no velocity is up", {{0x90, 1, 0x00}}, edge(1, false)},
                      MidiCase{"timed down", {{0xB0, 4, 0}, {0x90, 0, 60}}, edge(0, true, 60)},
                      MidiCase{"timed up", {{0xB0, 4, 2}, {0x80, 0, 5}}, edge(0, false, 257)},
                      MidiCase{"longest interval", {{0xB0, 4, 127}, {0x80, 0, 126}}, edge(0, false, 16128)},
                      MidiCase{
                          "timing part then a plain note", {{0xB0, 4, 3}, {0x90, 0, 0x7F}}, edge(0, true)},
                      MidiCase{"timing part belongs to the next message only",
                               {{0xB0, 4, 3}, {0xB0, 7, 1}, {0x90, 0, 20}},
                               edge(0, true)},
                      MidiCase{"other channel", {{0x91, 0, 0x7F}}, std::nullopt},
                      MidiCase{"other note", {{0x90, 60, 0x7F}}, std::nullopt},
                      MidiCase{"MoMIDI note is not ours", {{0x90, 20, 0x7F}}, std::nullopt},
                      MidiCase{"other controller", {{0xB0, 7, 100}}, std::nullopt},
                      MidiCase{"program change", {{0xC0, 8}}, std::nullopt},
                      MidiCase{"clock", {{0xF8}}, std::nullopt},
                      MidiCase{"system exclusive", {{0xF0, 0x7D, 0x01, 0xF7}}, std::nullopt},
                      MidiCase{"short", {{0x90, 0}}, std::nullopt}, MidiCase{"empty", {{}}, std::nullopt},
                      MidiCase{"data byte with the high bit", {{0x90, 0x81, 0x7F}}, std::nullopt},
                      MidiCase{"long", {{0x90, 0, 0x7F, 0x00}}, std::nullopt}));

TEST(VailMidiMessages, ModeAndTiming) {
    EXPECT_EQ(vail_mode_message(true), (std::vector<std::uint8_t>{0xB0, 0x00, 0x00}));
    EXPECT_EQ(vail_mode_message(false), (std::vector<std::uint8_t>{0xB0, 0x00, 0x7F}));
    EXPECT_EQ(vail_timing_message(true), (std::vector<std::uint8_t>{0xB0, 0x03, 0x7F}));
}

TEST(MidiEdgeClock, IntervalsKeepTheAdaptersElementLengths) {
    MidiEdgeClock clock(0.5);
    // The first edge anchors the run at the host's time; the next ones arrive late and bunched
    // (a busy host) but keep the adapter's spacing.
    EXPECT_NEAR(clock.time_of(edge(0, true, 3000), 10.0), 10.0, 1e-9);
    EXPECT_NEAR(clock.time_of(edge(0, false, 60), 10.15), 10.06, 1e-9);
    EXPECT_NEAR(clock.time_of(edge(0, true, 60), 10.16), 10.12, 1e-9);
    EXPECT_NEAR(clock.time_of(edge(0, false, 180), 10.30), 10.30, 1e-9);
    // Never ahead of the host: an interval that would run past it stops at the host's time.
    EXPECT_NEAR(clock.time_of(edge(0, true, 300), 10.40), 10.40, 1e-9);
    // A plain note takes the host's time.
    EXPECT_NEAR(clock.time_of(edge(0, false), 10.47), 10.47, 1e-9);
    // After a silence longer than a word space the run starts again at the host's time.
    EXPECT_NEAR(clock.time_of(edge(0, true, 1200), 11.60), 11.60, 1e-9);
    EXPECT_NEAR(clock.time_of(edge(0, false, 60), 11.70), 11.66, 1e-9);
}

}  // namespace
}  // namespace velkor
