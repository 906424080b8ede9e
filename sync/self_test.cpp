/*
 * Drives the codec, the merge, a node over a recording transport and the heartbeat functions
 * through one fixed script of checks on small in-memory tables. Each check that holds adds its
 * label to the checker, and the first that does not throws CheckFailed, which run_checks turns
 * into a result for selftest_report. The number of labels passed so far doubles as the index of
 * the check now running, so the label list and the script must keep the same order. Each block
 * builds its own tables and SeenSet, except that the heartbeat checks share one table.
 */
#include "sync/self_test.h"

#include <algorithm>
#include <random>

#include "common/unicode.h"
#include "sync/mesh_sync.h"
#include "sync/recording_transport.h"

namespace velkor {

namespace {

// Thrown to end a run at a failed check.
struct CheckFailed {
    // Not derived from std::exception, so run_checks can tell a failed check from an unexpected
    // error.
    std::string label;
};

// The zero _ts makes a blank record older than the events the script merges into it, so the first
// one applies.
Record blank_record() {
    Record r;
    r.set("Tent", "");
    r.set("InTime", "");
    r.set("OutTime", "");
    r.set("Comment", "");
    r.set("_ts", Value(0));
    r.set("_ts_station", "");
    return r;
}

// Expects distinct bibs, because a repeated one would replace the earlier row and leave the table
// shorter than the list.
RecordTable blank_table(std::initializer_list<const char*> bibs) {
    RecordTable t;
    for (const char* b : bibs) t.add(b, blank_record());
    return t;
}

MeshEvent event(std::string station, std::int64_t seq, std::int64_t ts, std::string bib, std::string tent,
                std::string intime = "", std::string outtime = "", std::string comment = "", int csend = 1) {
    // The initialisers are positional, so they must follow the order in which MeshEvent declares
    // its fields.
    return MeshEvent{
        std::move(station), seq,  ts, std::move(bib), std::move(tent), std::move(intime), std::move(outtime),
        std::move(comment), csend};
}

// Compares the fields as text, so a number 0 and the text "0" count as equal. Row order plays no
// part, since each bib is looked up by name.
bool same_synced_fields(const RecordTable& a, const RecordTable& b) {
    for (const auto& [bib, rec] : a) {
        const Record* other = b.find(bib);
        if (!other) return false;
        for (auto f : MESH_FIELDS)
            if (field_text(rec, f) != field_text(*other, f)) return false;
    }
    // The loop only proves that the bibs of a are in b. As bibs are unique within a table, equal
    // sizes then rule out extra ones in b.
    return a.size() == b.size();
}

}  // namespace

// The label is stored only after the check has passed, which keeps passed_.size() equal to the
// index of the check being evaluated. run_checks relies on that.
void SelfTestChecker::check(const std::string& label, bool ok) {
    if (!ok) fail(label);
    passed_.push_back(label);
}

void SelfTestChecker::fail(const std::string& label) {
    throw CheckFailed{label};
}

// An exception from the script does not leave this function; it becomes a failed result. A
// CheckFailed carries its own label, while any other exception is matched to a label by position.
SelfTestResult run_checks(const std::function<void(SelfTestChecker&)>& script,
                          const std::vector<std::string>& labels) {
    SelfTestChecker c;
    SelfTestResult r;
    try {
        script(c);
        // Reached only when the script returns normally, so ok stays false after any exception.
        r.ok = true;
    } catch (const CheckFailed& f) {
        r.failed_label = f.label;
    } catch (const std::exception& e) {
        // With four checks passed, labels[4] is "first event applied", the check that was under
        // way. The text of the exception is used only when no label exists at that index, as with
        // an empty list.
        r.failed_label = c.passed().size() < labels.size() ? labels[c.passed().size()]
                                                           : std::string("unexpected error: ") + e.what();
    } catch (...) {
        r.failed_label =
            c.passed().size() < labels.size() ? labels[c.passed().size()] : std::string("unexpected error");
    }
    // Copied after success and failure alike, so a failed run still lists the checks that passed
    // before it stopped.
    r.passed = c.passed();
    return r;
}

std::string selftest_report(const SelfTestResult& r) {
    if (!r.ok) return "FAIL: " + r.failed_label + "\n";
    // A full run of the module's script gives "SELFTEST OK  (30 checks passed)".
    return "SELFTEST OK  (" + std::to_string(r.passed.size()) + " checks passed)\n";
}

// Each entry must match the label of the check at the same position in sync_selftest_script. When
// a check is added, moved or renamed, change both, or an unexpected exception is reported under
// the wrong label.
const std::vector<std::string>& sync_selftest_labels() {
    static const std::vector<std::string> labels = {
        "round-trip with |, newline, backslash",
        "csend defaults to 1 on round-trip",
        "only 9 delimiter pipes on the wire",
        "malformed line raises",
        "first event applied",
        "older event ignored",
        "newer event wins",
        "tie broken by station id (B>A)",
        "tie loser rejected",
        "duplicate skipped",
        "unknown bib skipped",
        "two DBs converge regardless of event order",
        "csend=0 updates tent but leaves comment intact",
        "csend=1 applies the comment",
        "comment capped to 50 and sent",
        "local comment capped too",
        "toggle off -> comment suppressed on the wire",
        "toggle off -> local comment still kept",
        "resend transmits one message",
        "resend keeps the original timestamp",
        "resend carries the current record fields",
        "resend fills a missing record",
        "stale resend does NOT clobber a newer edit on the far side",
        "resend of unknown bib returns False",
        "checked_in_bibs: numeric-sorted, blanks excluded, non-numeric last",
        "checksum is order-independent",
        "checksum changes when the set changes",
        "heartbeat encodes station, count, checksum",
        "parse_heartbeat ignores v1 record lines",
        "heartbeat: own ignored, other station reported",
    };
    return labels;
}

SelfTestResult run_sync_selftest() {
    return run_checks(sync_selftest_script, sync_selftest_labels());
}

void sync_selftest_script(SelfTestChecker& c) {
    // --- record codec ---
    {
        // The tent and the comment each hold a pipe of their own, and the comment also a newline
        // and a backslash, so the round trip exercises all the escapes.
        MeshEvent ev = event("A", 1, 1000, "100", "Tent|1", "08:00", "", "line one\nline | two \\ end");
        const std::string line = serialize(ev);
        MeshEvent back = parse(line);
        c.check("round-trip with |, newline, backslash", back == ev);
        c.check("csend defaults to 1 on round-trip", back.csend == 1);
        // Every pipe character in the line is counted, so the two inside the event's fields must
        // be written without a literal pipe for the count to stay at 9.
        c.check("only 9 delimiter pipes on the wire", std::count(line.begin(), line.end(), '|') == 9);
        bool raised = false;
        // Only MalformedLine is caught here. Another exception type would reach run_checks with
        // three checks passed and be reported under labels[3], "malformed line raises".
        try {
            (void)parse("v9|a|b");
        } catch (const MalformedLine&) {
            raised = true;
        }
        // Ends the run when nothing was thrown, so the check below is reached only with raised
        // true.
        if (!raised) c.fail("should have raised");
        c.check("malformed line raises", raised);
    }

    // --- merge ---
    {
        RecordTable t = blank_table({"100"});
        SeenSet seen;
        // The reference stays usable through the whole block, because merging changes the record
        // in place and no bib is added.
        Record& rec = *t.find("100");
        auto r = merge_event(t, seen, event("A", 1, 1000, "100", "Tent A", "08:00"));
        c.check("first event applied", r.applied && field_text(rec, "Tent") == "Tent A");
        r = merge_event(t, seen, event("B", 1, 900, "100", "Tent B", "07:00"));
        c.check("older event ignored",
                !r.applied && r.reason == "stale" && field_text(rec, "Tent") == "Tent A");
        r = merge_event(t, seen, event("B", 2, 1100, "100", "Tent B2", "09:00"));
        c.check("newer event wins", r.applied && field_text(rec, "Tent") == "Tent B2");

        // Stamps the record by hand so that the next event has exactly the same time, 2000, and
        // only the station ids can decide.
        rec.set("_ts", Value(2000));
        rec.set("_ts_station", "A");
        const MeshEvent tie = event("B", 3, 2000, "100", "Tie B");
        r = merge_event(t, seen, tie);
        c.check("tie broken by station id (B>A)", r.applied && field_text(rec, "Tent") == "Tie B");
        // The record now belongs to station B. "A2" sorts before "B" as text, so this event loses
        // the tie at 2000.
        r = merge_event(t, seen, event("A2", 1, 2000, "100", "Tie A2"));
        c.check("tie loser rejected",
                !r.applied && r.reason == "stale" && field_text(rec, "Tent") == "Tie B");
        // The same station and sequence number again. Expecting "duplicate" and not "stale" shows
        // that the SeenSet turned it away, not the timestamps.
        r = merge_event(t, seen, tie);
        c.check("duplicate skipped", !r.applied && r.reason == "duplicate");
        const RecordTable before = t;
        // At 5000 this event is newer than anything in the table, so the missing bib is the only
        // ground for refusing it.
        r = merge_event(t, seen, event("C", 1, 5000, "999", "Nowhere"));
        c.check("unknown bib skipped", !r.applied && r.reason == "unknown_bib" && !t.contains("999") &&
                                           same_synced_fields(t, before));
    }
    {
        // Bib 101 must end with B's later event (1005 over 1000), and bib 102 with B through the
        // tie at 1010. Bib 103 has a single event.
        const std::vector<MeshEvent> evs = {
            event("A", 1, 1000, "101", "Tent 1", "08:00"),
            event("B", 1, 1005, "101", "Brewery", "08:01", "", "late"),
            event("A", 2, 1010, "102", "Tent 1", "08:10"),
            event("B", 2, 1010, "102", "Brewery", "08:11"),
            event("A", 3, 1020, "103", "Tent 1", "08:20", "09:00", "ok"),
        };
        RecordTable t1 = blank_table({"101", "102", "103"});
        RecordTable t2 = t1;
        // One SeenSet per table; with a shared one the second table would see every event as a
        // duplicate.
        SeenSet s1, s2;
        for (const auto& e : evs) merge_event(t1, s1, e);
        std::vector<MeshEvent> shuffled = evs;
        // Seeded afresh on each run, so the order varies from run to run and the check must hold
        // for every order.
        std::mt19937 rng(std::random_device{}());
        std::shuffle(shuffled.begin(), shuffled.end(), rng);
        for (const auto& e : shuffled) merge_event(t2, s2, e);
        c.check("two DBs converge regardless of event order", same_synced_fields(t1, t2));
    }
    {
        RecordTable t = blank_table({"100"});
        SeenSet seen;
        Record& rec = *t.find("100");
        rec.set("Comment", "keep me");
        // The event's comment is empty, so "keep me" survives only if csend=0 stops the comment
        // from being written.
        merge_event(t, seen, event("A", 1, 1000, "100", "T2", "08:00", "", "", 0));
        c.check("csend=0 updates tent but leaves comment intact",
                field_text(rec, "Tent") == "T2" && field_text(rec, "Comment") == "keep me");
        // A higher sequence number and a later time keep this event from being refused as
        // duplicate or stale.
        merge_event(t, seen, event("A", 2, 1001, "100", "T3", "08:00", "", "new note", 1));
        c.check("csend=1 applies the comment", field_text(rec, "Comment") == "new note");
    }

    // --- sync node over a transport that only records ---
    const std::string long_comment(80, 'x');
    // The 80 characters of long_comment must be cut to these 50, both on the wire and in the local
    // record.
    const std::string capped(50, 'x');
    {
        RecordTable t = blank_table({"100"});
        RecordingTransport tr;
        // The table and the transport are declared before the node, so they are destroyed after
        // it.
        MeshNode node("A", t, tr);
        node.local_change("100", "Tent 1", "08:00", "", long_comment);
        bool ok = tr.sent.size() == 1;
        // Guards the access to sent[0], so a missing line fails the check instead of reading past
        // the end of an empty vector.
        if (ok) {
            MeshEvent sent = parse(tr.sent[0]);
            ok = sent.comment == capped && sent.csend == 1;
        }
        c.check("comment capped to 50 and sent", ok);
        c.check("local comment capped too", field_text(*t.find("100"), "Comment") == capped);
    }
    {
        RecordTable t = blank_table({"100"});
        RecordingTransport tr;
        MeshNode node("A", t, tr, {}, /*send_comments=*/false);
        node.local_change("100", "Tent 1", "08:00", "", long_comment);
        bool ok = tr.sent.size() == 1;
        if (ok) {
            MeshEvent sent = parse(tr.sent[0]);
            // csend must be 0 as well as the comment empty, so that receivers keep their own
            // comment instead of blanking it.
            ok = sent.comment.empty() && sent.csend == 0;
        }
        c.check("toggle off -> comment suppressed on the wire", ok);
        c.check("toggle off -> local comment still kept", field_text(*t.find("100"), "Comment") == capped);
    }
    {
        RecordTable t = blank_table({"100", "200"});
        RecordingTransport tr;
        MeshNode node("A", t, tr);
        node.local_change("200", "Tent 2", "10:15", "");
        // Drops the line sent by local_change, so the count of one below belongs to the resend
        // alone.
        tr.sent.clear();
        const bool resent = node.resend("200");
        c.check("resend transmits one message", resent && tr.sent.size() == 1);
        const MeshEvent ev = parse(tr.sent.at(0));
        c.check("resend keeps the original timestamp", ev.ts == field_int(*t.find("200"), "_ts"));
        c.check("resend carries the current record fields",
                ev.tent == "Tent 2" && ev.intime == "10:15" && ev.bib == "200");

        RecordTable far = blank_table({"200"});
        SeenSet far_seen;
        auto r = merge_event(far, far_seen, ev);
        c.check("resend fills a missing record",
                r.applied && field_text(*far.find("200"), "Tent") == "Tent 2");

        RecordTable newer = blank_table({"200"});
        Record& nrec = *newer.find("200");
        nrec.set("Tent", "Newer");
        // A stamp 100 later than the resent event makes the far record the newer one, whatever
        // time the clock gave.
        nrec.set("_ts", Value(ev.ts + 100));
        nrec.set("_ts_station", "B");
        SeenSet newer_seen;
        r = merge_event(newer, newer_seen, ev);
        c.check("stale resend does NOT clobber a newer edit on the far side",
                !r.applied && r.reason == "stale" && field_text(nrec, "Tent") == "Newer");

        // Emptied again so that sent.empty() proves the unknown bib put nothing on the wire.
        tr.sent.clear();
        c.check("resend of unknown bib returns False", !node.resend("999") && tr.sent.empty());
    }

    // --- heartbeat ---
    RecordTable hb_table;
    auto add = [&](const char* bib, const char* in) {
        Record r = blank_record();
        r.set("InTime", in);
        hb_table.add(bib, std::move(r));
    };
    add("ABC", "10:00");
    add("100", "09:00");
    // An InTime of spaces only counts as blank, so bib 3 must be missing from the list and from
    // the heartbeat's count.
    add("3", "  ");
    add("12", "08:05");
    add("5", "08:00");
    // The bibs were added as ABC, 100, 3, 12, 5. Sorting them as text would put 100 before 12 and
    // 5, so the expected order shows that they are compared as numbers.
    const auto bibs = checked_in_bibs(hb_table);
    c.check("checked_in_bibs: numeric-sorted, blanks excluded, non-numeric last",
            bibs == std::vector<std::string>{"5", "12", "100", "ABC"});
    c.check("checksum is order-independent",
            bibset_checksum({"5", "12", "100"}) == bibset_checksum({"100", "5", "12"}));
    // Both sets have two bibs, so a checksum built on the count alone would not pass.
    c.check("checksum changes when the set changes",
            bibset_checksum({"5", "12"}) != bibset_checksum({"5", "13"}));
    const std::string hb_line = make_heartbeat("Finish", hb_table);
    const auto hb = parse_heartbeat(hb_line);
    // Four of the five bibs are checked in. A heartbeat that did not parse ends the run here,
    // which is why hb can be dereferenced further down.
    c.check("heartbeat encodes station, count, checksum",
            hb && hb->station == "Finish" && hb->count == 4 &&
                hb->checksum == bibset_checksum({"5", "12", "100", "ABC"}));
    c.check("parse_heartbeat ignores v1 record lines", !parse_heartbeat("v1|not|a|heartbeat|x|y|z|w|0"));
    {
        RecordingTransport tr;
        int calls = 0;
        Heartbeat got;
        MeshNode node("Finish", hb_table, tr, {}, true,
                      [&](const std::string& s, std::int64_t n, const std::string& cs) {
                          ++calls;
                          got = Heartbeat{s, n, cs};
                      });
        // hear() runs the receive callback on this thread before it returns, so calls can be read
        // straight afterwards.
        tr.hear(hb_line);
        const bool own_ignored = calls == 0;
        tr.hear(make_heartbeat("Start", hb_table));
        c.check("heartbeat: own ignored, other station reported",
                own_ignored && calls == 1 && got.station == "Start" && got.count == 4 &&
                    got.checksum == hb->checksum);
    }
}

}  // namespace velkor
