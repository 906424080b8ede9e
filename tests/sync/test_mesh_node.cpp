// The sync node over a transport that records what it is handed.
#include <gtest/gtest.h>

#include "common/unicode.h"
#include "sync/mesh_sync.h"
#include "sync/recording_transport.h"
#include "sync_test_util.h"

namespace velkor {
namespace {

using testing::blank_record;
using testing::FakeClock;
using testing::table_of;

// Puts a MeshNode between a table of records and a transport that keeps each line it is given,
// then checks all three sides: the table, the lines and the callbacks. A local edit goes through
// local_change() into the record, gets a stamp and a sequence number, and ends up in tr.sent,
// where last_sent() parses it back. An inbound line enters through tr.hear() and is merged into
// the same rows, or reported as a heartbeat. The node works on the fixture's rows, transport and
// clock directly, so a test can change any of them between calls and see the effect at the next
// one.
struct NodeFixture : ::testing::Test {
    FakeClock fc;
    RecordTable rows = table_of({"100", "200", "300"});
    RecordingTransport tr;
    std::vector<std::pair<std::string, std::string>> updates;
    std::vector<Heartbeat> heartbeats;

    // The node is returned as a fresh temporary, so it is built straight in the caller's variable
    // and stays at the address it had while it was set up. Both callbacks write into the fixture's
    // vectors through this.
    MeshNode make(std::string station = "A", bool send_comments = true) {
        return MeshNode(
            std::move(station), rows, tr,
            [this](const std::string& bib, const std::string& origin) { updates.emplace_back(bib, origin); },
            send_comments,
            [this](const std::string& s, std::int64_t n, const std::string& cs) {
                heartbeats.push_back({s, n, cs});
            },
            fc.clock());
    }
    // With nothing sent, size() - 1 wraps to a huge index and at() throws, so a missing line fails
    // the test instead of reading beyond the vector.
    MeshEvent last_sent() { return parse(tr.sent.at(tr.sent.size() - 1)); }
};

// 80 characters, most of them two or more bytes long, so a byte cut would differ.
const std::string kLongComment = [] {
    std::string s;
    // The pattern repeats two bytes, three bytes, one byte. The first 50 characters take 34 + 51 +
    // 16 = 101 bytes, while a cut at 50 bytes would keep only 25 characters.
    for (int i = 0; i < 80; ++i) s += (i % 3 == 0) ? "é" : (i % 3 == 1 ? "東" : "x");
    return s;
}();

TEST_F(NodeFixture, LocalChangeWritesStampsAndSends) {
    MeshNode node = make();
    ASSERT_TRUE(node.local_change("100", "Tent 1", "08:00", "", kLongComment));
    const std::string cut = char_prefix(kLongComment, 50);
    ASSERT_EQ(char_count(cut), 50u);
    ASSERT_EQ(tr.sent.size(), 1u);
    // The comparison is made on the parsed line, so it covers the encoding as well. The fields run
    // station, sequence number, stamp, bib, tent, in time, out time, comment, and last the flag
    // that says whether comments are sent.
    EXPECT_EQ(last_sent(), (MeshEvent{"A", 1, fc.now_s, "100", "Tent 1", "08:00", "", cut, 1}));
    const Record& rec = *rows.find("100");
    EXPECT_EQ(field_text(rec, "Tent"), "Tent 1");
    EXPECT_EQ(field_text(rec, "InTime"), "08:00");
    EXPECT_EQ(field_text(rec, "Comment"), cut);
    EXPECT_EQ(field_int(rec, "_ts"), fc.now_s);
    EXPECT_EQ(field_text(rec, "_ts_station"), "A");
    // A field the edit does not carry must come through untouched.
    EXPECT_EQ(field_text(rec, "Last"), "Runner");
    EXPECT_EQ(node.seq, 1);
    // The node notes its own event as seen, which is what makes the echo of its line a duplicate
    // later on.
    EXPECT_TRUE(node.seen.contains({"A", 1}));
    EXPECT_EQ(updates, (decltype(updates){{"100", "local"}}));
}

// What the station keeps is what every other station reads back: the characters every bus
// splits lines at become blanks and trailing white space goes; CR and LF stay for the line's
// own escaping.
TEST_F(NodeFixture, LocalChangeKeepsTextThatSurvivesEveryBus) {
    MeshNode node = make();
    struct Case {
        std::string typed, kept;
    };
    // The unit separator 0x1f stays although its neighbours 0x1c to 0x1e are replaced below. Its
    // hex escape ends before the u, which is no hex digit.
    std::vector<Case> cases = {
        {"Tent 1 \t\u3000", "Tent 1"},  // an ideographic space is white space too
        {"Tent 1\u2029", "Tent 1"},    {"two\nlines\r\nkept", "two\nlines\r\nkept"},
        {" lead kept", " lead kept"},  {"\x1funit sep", "\x1funit sep"},
    };
    // Each separator gives exactly one blank, also those that take two or three bytes in UTF-8,
    // such as U+0085 and U+2028.
    for (const char* c : {"\v", "\f", "\x1c", "\x1d", "\x1e", "\u0085", "\u2028", "\u2029"})
        cases.push_back({std::string("Tent") + c + "1", "Tent 1"});
    for (const Case& c : cases) {
        // With the list emptied, a case that sends nothing cannot pass on the line of the case
        // before it.
        tr.sent.clear();
        ASSERT_TRUE(node.local_change("100", c.typed, "08:00 ", "", c.typed));
        const Record& rec = *rows.find("100");
        EXPECT_EQ(field_text(rec, "Tent"), c.kept) << c.typed;
        EXPECT_EQ(field_text(rec, "Comment"), c.kept) << c.typed;
        EXPECT_EQ(field_text(rec, "InTime"), "08:00");
        const MeshEvent sent = last_sent();
        EXPECT_EQ(sent.tent, c.kept);
        EXPECT_EQ(sent.comment, c.kept);
    }
    // A comment cut to 50 characters loses the blank the cut left at its end.
    ASSERT_TRUE(node.local_change("100", "T", "", "", std::string(49, 'x') + " tail"));
    // The typed text has 54 characters. The cut to 50 leaves 49 letters and one blank, so trimming
    // has to come after the cut; the other way round the blank would stay.
    EXPECT_EQ(field_text(*rows.find("100"), "Comment"), std::string(49, 'x'));
    EXPECT_EQ(last_sent().comment, std::string(49, 'x'));
}

// The setting affects the line alone: the station's own table still gets the comment, cut to 50
// characters. The flag 0 tells withheld text from an empty comment, which goes out with the flag
// 1.
TEST_F(NodeFixture, CommentsWithheldWhenSendingIsOff) {
    MeshNode node = make("A", false);
    node.local_change("100", "Tent 1", "08:00", "", kLongComment);
    EXPECT_EQ(last_sent().comment, "");
    EXPECT_EQ(last_sent().csend, 0);
    EXPECT_EQ(field_text(*rows.find("100"), "Comment"), char_prefix(kLongComment, 50));
}

// Bibs are matched as text, so "0100" does not find "100". A refused edit uses up no sequence
// number and reports nothing.
TEST_F(NodeFixture, LocalChangeOfUnknownBibDoesNothing) {
    MeshNode node = make();
    EXPECT_FALSE(node.local_change("999", "T", "08:00", ""));
    EXPECT_FALSE(node.local_change("0100", "T", "08:00", ""));
    EXPECT_TRUE(tr.sent.empty());
    EXPECT_EQ(node.seq, 0);
    EXPECT_TRUE(updates.empty());
}

// This pins the order inside local_change(): the record is written and the event marked as seen
// before the send, and the update callback runs after it. A send that throws therefore leaves the
// edit in place but skips the callback.
TEST_F(NodeFixture, FailingSendReachesTheCallerAfterTheRecordChanged) {
    MeshNode node = make();
    tr.fail_sends = true;
    EXPECT_THROW(node.local_change("100", "T", "08:00", ""), std::runtime_error);
    EXPECT_EQ(field_text(*rows.find("100"), "Tent"), "T");
    EXPECT_TRUE(node.seen.contains({"A", 1}));
    EXPECT_TRUE(updates.empty());
    EXPECT_THROW(node.resend("100"), std::runtime_error);
    // The failed edit took number 1 and the failed resend number 2; a number is not handed out
    // again because its line was lost.
    EXPECT_EQ(node.seq, 2);
}

// Every local edit must beat the record's current stamp, or the other stations would
// keep older values than this one shows.
TEST_F(NodeFixture, LocalEditAlwaysBeatsTheRecordStamp) {
    MeshNode node = make("A");
    RecordTable peer = table_of({"100", "200", "300"});
    SeenSet peer_seen;
    // Merges the newest line into the peer's table and returns the outcome. peer_seen lives across
    // the calls, so an edit that reused a sequence number would be turned away as a duplicate.
    auto to_peer = [&] { return merge_event(peer, peer_seen, last_sent()); };

    // Two edits within one second.
    node.local_change("100", "first", "08:00", "");
    EXPECT_TRUE(to_peer().applied);
    node.local_change("100", "second", "08:00", "");
    // The clock has not moved, so the second edit takes the record's stamp plus one. With the same
    // stamp and the same station the peer would keep "first".
    EXPECT_EQ(last_sent().ts, fc.now_s + 1);
    EXPECT_TRUE(to_peer().applied);
    EXPECT_EQ(field_text(*peer.find("100"), "Tent"), "second");

    // A record last changed in this second by a station whose id sorts higher.
    Record& r2 = *rows.find("200");
    r2.set("_ts", Value(fc.now_s));
    r2.set("_ts_station", "B");
    // The peer holds the same stamp from B. At an equal stamp the station id decides and "A" loses
    // to "B", so the edit is accepted only if its stamp is higher.
    peer.find("200")->set("_ts", Value(fc.now_s));
    peer.find("200")->set("_ts_station", "B");
    node.local_change("200", "mine", "08:00", "");
    EXPECT_TRUE(to_peer().applied);

    // A record stamped ahead of this station's clock.
    Record& r3 = *rows.find("300");
    r3.set("_ts", Value(fc.now_s + 500));
    r3.set("_ts_station", "C");
    node.local_change("300", "mine", "08:00", "");
    // The record is 500 seconds ahead, so the edit goes one second beyond that and not back to the
    // clock.
    EXPECT_EQ(last_sent().ts, fc.now_s + 501);

    // The ordinary case keeps the wall clock.
    fc.now_s += 10;
    // Record 100 was left one second ahead of the old time. Ten seconds later the clock is past
    // it, and no step beyond the clock is needed.
    node.local_change("100", "third", "08:00", "");
    EXPECT_EQ(last_sent().ts, fc.now_s);
}

TEST_F(NodeFixture, ResendKeepsTheStampAndCarriesTheRecord) {
    MeshNode node = make("A");
    node.local_change("200", "Tent 2", "10:15", "");
    updates.clear();
    tr.sent.clear();
    // Moving the clock tells the two possible stamps apart: a resend must carry the time of the
    // edit, 60 seconds ago, and not the time of sending.
    fc.now_s += 60;
    ASSERT_TRUE(node.resend("200"));
    ASSERT_EQ(tr.sent.size(), 1u);
    const MeshEvent e = last_sent();
    // The sequence number is new although the stamp is old. Under number 1, stations that had seen
    // the first line would drop this one as a duplicate.
    EXPECT_EQ(e, (MeshEvent{"A", 2, fc.now_s - 60, "200", "Tent 2", "10:15", "", "", 1}));
    EXPECT_EQ(e.ts, field_int(*rows.find("200"), "_ts"));
    EXPECT_TRUE(updates.empty());
    EXPECT_TRUE(node.seen.contains({"A", 2}));

    RecordTable fresh = table_of({"200"});
    SeenSet s1;
    EXPECT_TRUE(merge_event(fresh, s1, e).applied);

    RecordTable newer = table_of({"200"});
    newer.find("200")->set("Tent", "Newer");
    newer.find("200")->set("_ts", Value(e.ts + 1));
    // A second set is needed: with s1 the same event would count as a duplicate and never reach
    // the comparison of stamps.
    SeenSet s2;
    EXPECT_EQ(merge_event(newer, s2, e).reason, "stale");
    EXPECT_EQ(field_text(*newer.find("200"), "Tent"), "Newer");
}

// The line names the sender A, not the Z stored in the record. At the equal stamp 500 it wins only
// over ids that sort below "A": the empty one and "@", the character just before it. Had Z been
// sent, the copies held by "A" and "B" would be overwritten too.
TEST_F(NodeFixture, ResendAtAnEqualStampWinsOnlyByStationId) {
    for (auto [far_station, applied] : {std::pair{"A", false}, {"B", false}, {"", true}, {"@", true}}) {
        RecordTable rows_m = table_of({"1"});
        rows_m.find("1")->set("_ts", Value(500));
        rows_m.find("1")->set("_ts_station", "Z");
        rows_m.find("1")->set("InTime", "08:00");
        RecordingTransport t;
        MeshNode node("A", rows_m, t, {}, true, {}, fc.clock());
        node.resend("1");
        RecordTable far = table_of({"1"});
        far.find("1")->set("_ts", Value(500));
        far.find("1")->set("_ts_station", far_station);
        SeenSet seen;
        EXPECT_EQ(merge_event(far, seen, parse(t.sent.at(0))).applied, applied) << far_station;
    }
}

TEST_F(NodeFixture, ResendOfUnstampedOrUnknownRecord) {
    MeshNode node = make("A");
    EXPECT_FALSE(node.resend("999"));
    EXPECT_TRUE(tr.sent.empty());
    EXPECT_EQ(node.seq, 0);

    Record& rec = *rows.find("300");
    rec.set("InTime", "07:30");
    rec.set("_ts", "");  // empty counts as 0
    // Written straight into the record, the comment keeps its 80 characters, so the cut to 50 seen
    // below is made by resend() itself.
    rec.set("Comment", kLongComment);
    ASSERT_TRUE(node.resend("300"));
    // A record without a stamp gets the present time and this station's id, in the table as well
    // as in the line, so both agree afterwards.
    EXPECT_EQ(field_int(rec, "_ts"), fc.now_s);
    EXPECT_EQ(field_text(rec, "_ts_station"), "A");
    EXPECT_EQ(last_sent(),
              (MeshEvent{"A", 1, fc.now_s, "300", "", "07:30", "", char_prefix(kLongComment, 50), 1}));

    // A record without any of the fields sends empty values.
    rows.add("bare", Record{});
    ASSERT_TRUE(node.resend("bare"));
    EXPECT_EQ(last_sent(), (MeshEvent{"A", 2, fc.now_s, "bare", "", "", "", "", 1}));

    // The node reads this member at each send, so a change takes effect on the next line.
    node.send_comments = false;
    ASSERT_TRUE(node.resend("300"));
    EXPECT_EQ(last_sent().comment, "");
    EXPECT_EQ(last_sent().csend, 0);
}

TEST_F(NodeFixture, ResendAllSkipsBlankRecordsAndPaces) {
    rows.add("400", blank_record());
    rows.find("100")->set("InTime", "08:00");
    rows.find("200")->set("InTime", "  \t");
    rows.find("200")->set("OutTime", " ");
    rows.find("300")->set("OutTime", "09:00");
    rows.find("400")->set("InTime", "08:30");
    MeshNode node = make("A");
    // A record counts as blank when both its times are empty after trimming. 200 holds only white
    // space and is skipped, while 300 has just an out time and still goes.
    EXPECT_EQ(node.resend_all(0.25), 3u);
    ASSERT_EQ(tr.sent.size(), 3u);
    EXPECT_EQ(parse(tr.sent[0]).bib, "100");
    EXPECT_EQ(parse(tr.sent[1]).bib, "300");
    EXPECT_EQ(parse(tr.sent[2]).bib, "400");
    // The pause follows every line, the last one included, so three lines give three sleeps. A
    // pause of 0 makes no sleep call at all.
    EXPECT_EQ(fc.sleeps, (std::vector<double>{0.25, 0.25, 0.25}));
    fc.sleeps.clear();
    EXPECT_EQ(node.resend_all(0), 3u);
    EXPECT_TRUE(fc.sleeps.empty());
}

// Unlike an edit, a heartbeat that cannot be sent gives false and does not throw. A transport that
// wants no heartbeats gives the same result with nothing handed to it.
TEST_F(NodeFixture, Heartbeats) {
    rows.find("100")->set("InTime", "08:00");
    MeshNode node = make("A");
    EXPECT_TRUE(node.send_heartbeat());
    EXPECT_EQ(tr.sent, std::vector<std::string>{make_heartbeat("A", rows)});
    tr.fail_sends = true;
    EXPECT_FALSE(node.send_heartbeat());

    RecordingTransport quiet(/*wants_heartbeat=*/false);
    MeshNode q("Q", rows, quiet, {}, true, {}, fc.clock());
    EXPECT_FALSE(q.send_heartbeat());
    EXPECT_TRUE(quiet.sent.empty());
}

TEST_F(NodeFixture, Chats) {
    MeshNode node = make("A");
    EXPECT_TRUE(node.send_chat("ALL", "hello | there"));
    // Without an id the chat gets one made of the station and the clock's milliseconds. The bar in
    // the text is written as a backslash and p, since a bare bar would start a new field.
    EXPECT_EQ(tr.sent.back(), "chat1|A|ALL|A-" + std::to_string(fc.now_ms) + "|hello \\p there");
    EXPECT_TRUE(node.send_chat("Tent 2", "x", "id7"));
    EXPECT_EQ(tr.sent.back(), "chat1|A|Tent 2|id7|x");
    EXPECT_EQ(node.seq, 0);  // chats do not use record sequence numbers
    tr.fail_sends = true;
    EXPECT_FALSE(node.send_chat("ALL", "lost"));
}

TEST_F(NodeFixture, InboundLines) {
    rows.find("100")->set("InTime", "08:00");
    MeshNode node = make("A");
    // Heartbeats: our own is ignored, another station's is reported once.
    tr.hear(make_heartbeat("A", rows));
    EXPECT_TRUE(heartbeats.empty());
    tr.hear(make_heartbeat("B", rows));
    // Only record 100 has a time at this point, so the count is 1 and the checksum covers that one
    // bib.
    EXPECT_EQ(heartbeats, (std::vector<Heartbeat>{{"B", 1, bibset_checksum({"100"})}}));

    // Our own record line is a duplicate; chat and foreign lines do nothing.
    node.local_change("200", "Tent 2", "10:15", "");
    updates.clear();
    const RecordTable before = rows;
    tr.hear(tr.sent.back());
    // The chat's text looks like a record line for 200; it must not be merged.
    tr.hear(make_chat("B", "ALL", "v1|B|1|1|200|x|x|x|1|x", "m1"));
    tr.hear("hello");
    tr.hear("");
    tr.hear("v1|B|x|1|200|t|i|o|1|c");
    tr.hear("hb1|B|notanumber|0");  // not a heartbeat, not a record line
    EXPECT_TRUE(updates.empty());
    EXPECT_EQ(heartbeats.size(), 1u);
    EXPECT_EQ(*rows.find("200"), *before.find("200"));

    // A newer line from a peer is merged and reported; a stale or unknown one is not.
    tr.hear(serialize(MeshEvent{"B", 1, fc.now_s + 5, "200", "Brewery", "10:20", "", "", 1}));
    // The line before left the stamp five seconds ahead of the clock, so this one is ten seconds
    // too old. Only the first of the three reaches the callback.
    tr.hear(serialize(MeshEvent{"B", 2, fc.now_s - 5, "200", "Old", "", "", "", 1}));
    tr.hear(serialize(MeshEvent{"B", 3, fc.now_s + 9, "999", "Nobody", "", "", "", 1}));
    EXPECT_EQ(updates, (decltype(updates){{"200", "mesh"}}));
    EXPECT_EQ(field_text(*rows.find("200"), "Tent"), "Brewery");
}

// The id contains the character that separates fields, yet the node must know its own heartbeat.
// The second id shows that the match does not swallow a similar station.
TEST_F(NodeFixture, OwnHeartbeatIgnoredEvenWithABarInTheStationId) {
    MeshNode node = make("North|2");
    tr.hear(make_heartbeat("North|2", rows));
    EXPECT_TRUE(heartbeats.empty());
    tr.hear(make_heartbeat("North/3", rows));
    EXPECT_EQ(heartbeats.size(), 1u);
}

// With both callbacks empty, the node has to check before it calls. The edit, the heartbeat and
// the merged line each reach a place where one would be called.
TEST_F(NodeFixture, NoCallbacksSet) {
    MeshNode node("A", rows, tr, {}, true, {}, fc.clock());
    EXPECT_TRUE(node.local_change("100", "T", "08:00", ""));
    tr.hear(make_heartbeat("B", rows));
    tr.hear(serialize(MeshEvent{"B", 1, fc.now_s + 5, "100", "Brewery", "", "", "", 1}));
    EXPECT_EQ(field_text(*rows.find("100"), "Tent"), "Brewery");
}

TEST_F(NodeFixture, LinesAfterTheNodeIsGoneAreDropped) {
    { MeshNode node = make("A"); }
    // The transport outlives the node here, so the line must not reach the destroyed object or the
    // table.
    tr.hear(serialize(MeshEvent{"B", 1, 5, "100", "late", "", "", "", 1}));
    EXPECT_EQ(field_text(*rows.find("100"), "Tent"), "");
}

// Two stations wired back to back: whatever either edits, both tables end alike.
TEST(MeshNodePair, TwoStationsConverge) {
    FakeClock ca, cb;
    cb.now_s = ca.now_s;  // same second: the tie-break decides
    RecordTable ta = table_of({"101", "102", "103"});
    RecordTable tb = table_of({"101", "102", "103"});
    RecordingTransport xa, xb;
    MeshNode a("A", ta, xa, {}, true, {}, ca.clock());
    MeshNode b("B", tb, xb, {}, true, {}, cb.clock());
    // Delivers what has been sent so far in both directions and then empties the lists, so the
    // next round carries only new lines. The loops rely on hear() not making a node send, since a
    // growing vector would invalidate the iterators.
    auto flush = [&] {
        for (const auto& l : xa.sent) xb.hear(l);
        for (const auto& l : xb.sent) xa.hear(l);
        // Each also hears its own echo.
        for (const auto& l : xa.sent) xa.hear(l);
        for (const auto& l : xb.sent) xb.hear(l);
        xa.sent.clear();
        xb.sent.clear();
    };
    a.local_change("101", "Tent 1", "08:00", "", "from A");
    // Both edits carry the same second. A takes B's line because "B" sorts higher, and B rejects
    // A's as stale, so both end with "Brewery".
    b.local_change("101", "Brewery", "08:01", "", "from B");  // concurrent edit, B > A
    a.local_change("102", "Tent 1", "08:05", "");
    flush();
    // B has merged A's edit by now, and its own must beat the stamp that edit left within the same
    // second.
    b.local_change("102", "Tent 1", "08:05", "09:10");  // after hearing A's edit
    b.local_change("103", "Brewery", "", "09:30");
    flush();
    for (const char* bib : {"101", "102", "103"})
        for (auto f : MESH_FIELDS)
            EXPECT_EQ(field_text(*ta.find(bib), f), field_text(*tb.find(bib), f)) << bib << " " << f;
    EXPECT_EQ(field_text(*ta.find("101"), "Tent"), "Brewery");
    EXPECT_EQ(field_text(*ta.find("102"), "OutTime"), "09:10");
    // Both heartbeats are built under one name, so a difference could come only from the tables.
    EXPECT_EQ(make_heartbeat("X", ta), make_heartbeat("X", tb));
}

}  // namespace
}  // namespace velkor
