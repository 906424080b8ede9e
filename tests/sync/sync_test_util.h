// Shared fixtures for the sync tests: blank records, tables and an exact clock.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "sync/mesh_sync.h"

namespace velkor::testing {

// Gives the sync tests a known starting state: rows that hold a last name, otherwise empty texts
// and the number 0 in _ts, events built in one call, and a time that changes only when a test sets
// it.
inline Record blank_record() {
    Record r;
    r.set("Last", "Runner");
    r.set("Tent", "");
    r.set("InTime", "");
    r.set("OutTime", "");
    r.set("Comment", "");
    r.set("_ts", Value(0));
    r.set("_ts_station", "");
    return r;
}

inline RecordTable table_of(std::initializer_list<const char*> bibs) {
    RecordTable t;
    for (const char* b : bibs) t.add(b, blank_record());
    return t;
}

// The result is filled by position, so the order here must follow MeshEvent's members; seq and ts
// share a type, and swapping them would still compile.
inline MeshEvent ev(std::string station, std::int64_t seq, std::int64_t ts, std::string bib,
                    std::string tent = "", std::string intime = "", std::string outtime = "",
                    std::string comment = "", int csend = 1) {
    return MeshEvent{
        std::move(station), seq,  ts, std::move(bib), std::move(tent), std::move(intime), std::move(outtime),
        std::move(comment), csend};
}

// A clock under the test's control; sleeps are recorded, not slept.
struct FakeClock {
    std::int64_t now_s = 1'700'000'000;
    // The same instant as now_s plus 123 ms. Neither follows the other, so a test that moves time
    // sets both.
    std::int64_t now_ms = 1'700'000'000'123;
    std::vector<double> sleeps;

    // The callbacks hold this object's address, so it must outlive the SyncClock and stay where it
    // is; a sleep does not advance the time.
    SyncClock clock() {
        SyncClock c;
        c.seconds = [this] { return now_s; };
        c.millis = [this] { return now_ms; };
        c.sleep = [this](double s) { sleeps.push_back(s); };
        return c;
    }
};

}  // namespace velkor::testing
