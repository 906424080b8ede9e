// Merging events into a record table: the rule table, bookkeeping, and convergence.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "sync/merge.h"
#include "sync_test_util.h"

namespace velkor {
namespace {

using testing::blank_record;
using testing::ev;
using testing::table_of;

// The steps share one table and one seen set, so each expected result depends on the rows before
// it, and moving a row changes the outcome of later ones.
TEST(Merge, RuleSequenceOnOneRecord) {
    RecordTable t = table_of({"100"});
    SeenSet seen;
    Record& rec = *t.find("100");
    struct Step {
        MeshEvent e;
        std::string reason;
        std::string tent_after;
    } steps[] = {
        {ev("A", 1, 1000, "100", "A1"), "applied", "A1"},
        {ev("B", 1, 900, "100", "B-old"), "stale", "A1"},
        {ev("B", 2, 1100, "100", "B-new"), "applied", "B-new"},
        {ev("B", 2, 5000, "100", "same key"), "duplicate", "B-new"},
        {ev("A", 2, 1100, "100", "A-tie"), "stale", "B-new"},   // A < B at an equal stamp
        {ev("B", 3, 1100, "100", "B-same"), "stale", "B-new"},  // same stamp and station
        {ev("C", 1, 1100, "100", "C-tie"), "applied", "C-tie"},
        {ev("A", 3, 1101, "100", "A-later"), "applied", "A-later"},
    };
    // The fourth row reuses key (B, 2) with stamp 5000 and is still a duplicate: the key is
    // checked before the stamp. Its stamp must not reach the record, or the later rows at 1100 and
    // 1101 would be stale.
    for (const auto& s : steps) {
        MergeResult r = merge_event(t, seen, s.e);
        // The whole result is compared: the flag is true only for "applied", and the bib is
        // reported whatever the outcome.
        EXPECT_EQ(r, (MergeResult{s.reason == "applied", s.reason, "100"})) << serialize(s.e);
        EXPECT_EQ(field_text(rec, "Tent"), s.tent_after) << serialize(s.e);
    }
    EXPECT_EQ(field_int(rec, "_ts"), 1101);
    EXPECT_EQ(field_text(rec, "_ts_station"), "A");
}

TEST(Merge, TieBreakOnStampedRecord) {
    RecordTable t = table_of({"100"});
    Record& rec = *t.find("100");
    // The stamp is written straight into the record while the seen set is empty, so the tie has to
    // be settled from the record's own fields. B beats A at 2000, then A2 loses to the stored B,
    // since "A2" sorts before "B".
    rec.set("_ts", Value(2000));
    rec.set("_ts_station", "A");
    SeenSet seen;
    EXPECT_TRUE(merge_event(t, seen, ev("B", 1, 2000, "100", "B")).applied);
    MergeResult r = merge_event(t, seen, ev("A2", 1, 2000, "100", "A2"));
    EXPECT_EQ(r.reason, "stale");
    EXPECT_EQ(field_text(rec, "Tent"), "B");
}

// Code point order is also the byte order of UTF-8, provided bytes compare as unsigned: é starts
// with 0xC3, above z at 0x7A. Comparing UTF-16 units instead would put the runner's surrogate pair
// below U+FFFF. "9" beats "10" because ids are text, not numbers.
TEST(Merge, StationIdsCompareByCodePoint) {
    struct Case {
        std::string winner, loser;
    } cases[] = {
        {"B", "A"},      {"A2", "A"}, {"a", "Z"}, {"9", "10"}, {"A", ""}, {"é", "z"},  // U+00E9 after U+007A
        {"東", "é"},      // three-byte after two-byte
        {"🏃", "\uFFFF"},  // beyond the basic plane sorts last
        {"Ab", "AB"},
    };
    for (const auto& c : cases) {
        // Both directions are checked because exactly one side may win a tie; if both or neither
        // did, the result would depend on arrival order. A later stamp then overrides the station
        // order.
        EXPECT_TRUE(stamp_wins(10, c.winner, 10, c.loser)) << c.winner << " vs " << c.loser;
        EXPECT_FALSE(stamp_wins(10, c.loser, 10, c.winner)) << c.loser << " vs " << c.winner;
        EXPECT_TRUE(stamp_wins(11, c.loser, 10, c.winner));
    }
    // The comparison is strict: an equal stamp and station does not win, which makes such an event
    // stale.
    EXPECT_FALSE(stamp_wins(10, "A", 10, "A"));
}

TEST(Merge, UnknownBibOnlyGrowsTheSeenSet) {
    RecordTable t = table_of({"7"});
    // Keeping the earlier table allows the whole record to be compared afterwards, so a stray
    // stamp on bib 7 would show up as well as a changed tent.
    const RecordTable before = t;
    SeenSet seen;
    const MeshEvent e = ev("A", 1, 1000, "007", "T");  // bib texts compare exactly
    EXPECT_EQ(merge_event(t, seen, e), (MergeResult{false, "unknown_bib", "007"}));
    EXPECT_TRUE(seen.contains({"A", 1}));
    EXPECT_EQ(field_text(*t.find("7"), "Tent"), "");
    EXPECT_EQ(*t.find("7"), *before.find("7"));
    // Adding the bib later does not revive an event already considered.
    t.add("007", blank_record());
    // The first attempt recorded key (A, 1) although no record matched, so the bib now being
    // present makes no difference.
    EXPECT_EQ(merge_event(t, seen, e).reason, "duplicate");
}

TEST(Merge, StaleEventIsNeverReconsidered) {
    RecordTable t = table_of({"1"});
    SeenSet seen;
    merge_event(t, seen, ev("B", 1, 2000, "1", "B"));
    const MeshEvent old = ev("A", 1, 1000, "1", "A");
    EXPECT_EQ(merge_event(t, seen, old).reason, "stale");
    // With the stored stamp lowered to 0, the old event's 1000 would win if stamps were compared
    // again. The seen key stops it first.
    t.find("1")->set("_ts", Value(0));
    EXPECT_EQ(merge_event(t, seen, old).reason, "duplicate");
}

TEST(Merge, CsendZeroKeepsTheComment) {
    RecordTable t = table_of({"100"});
    Record& rec = *t.find("100");
    rec.set("Comment", "kept");
    SeenSet seen;
    // The final 0 says that the comment was not sent, so the empty text before it must not
    // overwrite "kept", while tent, times and stamp are still taken.
    EXPECT_TRUE(merge_event(t, seen, ev("A", 1, 1000, "100", "T1", "08:00", "09:00", "", 0)).applied);
    EXPECT_EQ(field_text(rec, "Tent"), "T1");
    EXPECT_EQ(field_text(rec, "InTime"), "08:00");
    EXPECT_EQ(field_text(rec, "OutTime"), "09:00");
    EXPECT_EQ(field_text(rec, "Comment"), "kept");
    EXPECT_EQ(field_int(rec, "_ts"), 1000);
    // Stamps have to rise from step to step here, because the same station at an equal stamp would
    // be stale.
    EXPECT_TRUE(merge_event(t, seen, ev("A", 2, 1001, "100", "T1", "08:00", "09:00", "note", 1)).applied);
    EXPECT_EQ(field_text(rec, "Comment"), "note");
    // An empty comment that is sent clears it.
    EXPECT_TRUE(merge_event(t, seen, ev("A", 3, 1002, "100", "T1", "", "", "", 1)).applied);
    EXPECT_EQ(field_text(rec, "Comment"), "");
}

TEST(Merge, BookkeepingAndOtherFields) {
    // A record without bookkeeping counts as stamped (0, ""); other fields stay as they are.
    RecordTable t;
    Record r;
    r.set("Last", "Doe");
    r.set("First", "Jan");
    t.add("5", r);
    SeenSet seen;
    EXPECT_EQ(merge_event(t, seen, ev("", 1, 0, "5", "x")).reason, "stale");  // (0, "") ties
    // At stamp 0 the station decides: "A" sorts after the empty station of a record that was never
    // stamped, so this event wins where the previous one tied.
    EXPECT_TRUE(merge_event(t, seen, ev("A", 1, 0, "5", "Tent", "08:00")).applied);
    const Record& rec = *t.find("5");
    // Fatal on failure, since the next lines index the first two fields. Merging must leave the
    // application's own fields at the front, in their order.
    ASSERT_GE(rec.fields.size(), 2u);
    EXPECT_EQ(rec.fields[0].first, "Last");
    EXPECT_EQ(rec.fields[1].first, "First");
    EXPECT_EQ(field_text(rec, "Last"), "Doe");
    EXPECT_EQ(field_text(rec, "Tent"), "Tent");
    EXPECT_EQ(field_text(rec, "_ts_station"), "A");
    EXPECT_EQ(field_text(rec, "Comment"), "");

    // A stamp the application kept as text still counts.
    t.find("5")->set("_ts", "1000");
    // If the text "1000" were read as 0, stamp 999 would win here. It is stale only when the text
    // is read as a number.
    EXPECT_EQ(merge_event(t, seen, ev("Z", 1, 999, "5", "older")).reason, "stale");
    EXPECT_TRUE(merge_event(t, seen, ev("Z", 2, 1001, "5", "newer")).applied);
}

// Many random event sets, merged in shuffled orders (with repeats) into separate tables,
// end alike, and each bib ends with the values of its newest (stamp, station) event.
TEST(Merge, ConvergesWhateverTheOrder) {
    // A fixed seed repeats the same rounds on each run. Another standard library may shuffle
    // differently, as the C++ standard does not fix the algorithm of std::shuffle.
    const std::uint32_t seed = 20261215;
    std::mt19937 rng(seed);
    const char* stations[] = {"A", "B", "A2", "b", "Tent 1", "é"};
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
        const int nbibs = 1 + static_cast<int>(rng() % 6);
        RecordTable base;
        for (int b = 0; b < nbibs; ++b) base.add(std::to_string(100 + b), blank_record());

        std::vector<MeshEvent> events;
        std::set<std::tuple<std::string, std::int64_t, std::string>> stamps;  // (bib, ts, station)
        std::map<std::string, std::int64_t> next_seq;
        const int nevents = 1 + static_cast<int>(rng() % 25);
        for (int i = 0; i < nevents; ++i) {
            std::string st = stations[rng() % std::size(stations)];
            // One number past the table can be drawn: with three bibs, 100 to 102 exist and 103 is
            // unknown.
            std::string bib = std::to_string(100 + rng() % (nbibs + 1));  // sometimes unknown
            // Only six stamps, 1000 to 1005, so that ties between stations are common.
            std::int64_t ts = 1000 + static_cast<std::int64_t>(rng() % 6);
            // Two events with the same bib, stamp and station would tie completely, and whichever
            // merged first would stay, so the result would depend on order. The first draw is
            // always kept, so the event list is never empty and the modulo by its size below is
            // valid.
            if (!stamps.insert({bib, ts, st}).second) continue;
            // The event's index makes each value unique, so a record's text shows which event won.
            std::string v = st + "#" + std::to_string(i);
            events.push_back(ev(st, ++next_seq[st], ts, bib, "T" + v, "I" + v, "O" + v, "C" + v));
        }

        // The newest event of each bib, by (stamp, station).
        std::map<std::string, const MeshEvent*> expected;
        // The map keeps pointers into the events vector, which must not grow from here on. A new
        // entry starts as null and takes the first event seen for its bib.
        for (const auto& e : events) {
            auto& best = expected[e.bib];
            if (!best || stamp_wins(e.ts, e.station, best->ts, best->station)) best = &e;
        }

        std::vector<RecordTable> tables;
        for (int k = 0; k < 4; ++k) {
            std::vector<MeshEvent> order = events;
            // The two repeats carry keys already in the list, so whichever copy comes second must
            // be dropped as a duplicate.
            for (int rep = 0; rep < 2; ++rep) order.push_back(events[rng() % events.size()]);
            std::shuffle(order.begin(), order.end(), rng);
            RecordTable t = base;
            // Each order needs its own seen set; a shared one would reject every event for the
            // second table.
            SeenSet seen;
            for (const auto& e : order) merge_event(t, seen, e);
            tables.push_back(std::move(t));
        }
        for (const auto& t : tables) {
            // Records are checked against the first table for agreement and against the expected
            // event for correctness, since four tables could agree on a wrong winner. Walking the
            // table's own bibs leaves out events for unknown ones.
            for (const auto& [bib, rec] : t) {
                auto it = expected.find(bib);
                for (auto f : MESH_FIELDS) {
                    EXPECT_EQ(field_text(rec, f), field_text(*tables[0].find(bib), f)) << bib << f;
                }
                // A bib that drew no event must still be blank.
                if (it == expected.end() || !it->second) {
                    EXPECT_EQ(field_text(rec, "Tent"), "") << bib;
                } else {
                    EXPECT_EQ(field_text(rec, "Tent"), it->second->tent) << bib;
                    EXPECT_EQ(field_text(rec, "Comment"), it->second->comment) << bib;
                    EXPECT_EQ(field_int(rec, "_ts"), it->second->ts) << bib;
                }
            }
        }
        // Stops at the first failing round, so the output is not flooded by later ones.
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << "convergence failed; seed " << seed << " round " << round;
            return;
        }
    }
}

}  // namespace
}  // namespace velkor
