// The self-test runner and the module's own checks.
#include <gtest/gtest.h>

#include "sync/self_test.h"

namespace velkor {
namespace {

TEST(SelfTest, ModuleChecksPassInOrder) {
    // Both the names and their order are fixed here. A check that is added, renamed or moved in
    // the module needs the same change in this list and, if the number changes, in the count of
    // the report below.
    const std::vector<std::string> labels = {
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
    EXPECT_EQ(sync_selftest_labels(), labels);
    SelfTestResult r = run_sync_selftest();
    EXPECT_TRUE(r.ok) << r.failed_label;
    // Comparing the passed labels with the full list proves that each check really ran; r.ok alone
    // would also hold for a run that skipped some.
    EXPECT_EQ(r.passed, labels);
    EXPECT_EQ(selftest_report(r), "SELFTEST OK  (30 checks passed)\n");
}

TEST(SelfTest, StopsAtTheFirstFailure) {
    // Counts whether the body goes on after a failed check. It has to stay 0: check() must leave
    // the body at once, not just note the failure, because later checks may build on earlier ones.
    int after = 0;
    SelfTestResult r = run_checks([&](SelfTestChecker& c) {
        c.check("one", true);
        c.check("two", false);
        ++after;
        c.check("three", true);
    });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(after, 0);
    // Only checks before the failure are listed as passed; the failing label goes to the report
    // instead.
    EXPECT_EQ(r.passed, std::vector<std::string>{"one"});
    EXPECT_EQ(selftest_report(r), "FAIL: two\n");

    r = run_checks([](SelfTestChecker& c) { c.fail("should have raised"); });
    EXPECT_EQ(selftest_report(r), "FAIL: should have raised\n");

    // An error escaping a check fails the check that was running.
    auto throws_second = [](SelfTestChecker& c) {
        c.check("one", true);
        throw std::runtime_error("boom");
    };
    // The label list tells which check was running. One check had passed when the error came, so
    // the failure is put on the second label, "two", and the text of the error is not in the
    // report.
    r = run_checks(throws_second, {"one", "two", "three"});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(selftest_report(r), "FAIL: two\n");
    // Without labels there is no name to blame, so the failed label carries the text of the
    // exception.
    r = run_checks(throws_second);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.failed_label.find("boom"), std::string::npos);
}

}  // namespace
}  // namespace velkor
