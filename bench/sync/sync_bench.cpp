// Record sync throughput: events merged into a 5,000-bib table, record lines parsed
// beside plainly splitting the same lines at "|", and heartbeats built over the table.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "sync/mesh_sync.h"

namespace velkor {
namespace {

constexpr int kBibs = 5000;

// Bibs run from 1 to 5000, the same range make_events draws from, so each event finds its record.
// The stamp starts at 0 with no station, older than any event's time.
RecordTable make_table() {
    RecordTable t;
    for (int b = 1; b <= kBibs; ++b) {
        Record r;
        r.set("Last", "Runner");
        r.set("First", "Test");
        r.set("Tent", "");
        r.set("InTime", "");
        r.set("OutTime", "");
        r.set("Comment", "");
        r.set("_ts", Value(0));
        r.set("_ts_station", "");
        t.add(std::to_string(b), std::move(r));
    }
    return t;
}

// The fixed seed repeats the same events for a given build. Sequence numbers run from 1 to n
// without repeats, so no two events share one. Times fall at random within ten hours, so a later
// event in the list can be older than the one its record already holds.
std::vector<MeshEvent> make_events(std::size_t n) {
    std::mt19937 rng(42);
    const char* stations[] = {"Start", "Tent 1", "Brewery", "Finish"};
    std::vector<MeshEvent> evs;
    evs.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        MeshEvent e;
        e.station = stations[rng() % 4];
        e.seq = static_cast<std::int64_t>(i + 1);
        e.ts = 1'700'000'000 + static_cast<std::int64_t>(rng() % 36000);
        e.bib = std::to_string(1 + rng() % kBibs);
        e.tent = "Tent " + std::to_string(rng() % 9);
        // Minutes are drawn from 10 to 59, which keeps them at two digits without padding.
        e.intime = "08:" + std::to_string(10 + rng() % 50);
        e.outtime = rng() % 2 ? "" : "09:" + std::to_string(10 + rng() % 50);
        // One comment in four holds the separator, a backslash and a newline, so that serialize
        // and parse also meet text that cannot go onto a line as it is.
        e.comment = rng() % 4 ? "" : "knee | ice\\pack\nok";
        evs.push_back(std::move(e));
    }
    return evs;
}

// Every event is new to the seen-set; about half win against the record's stamp.
void BM_MergeEvents(benchmark::State& state) {
    const auto evs = make_events(200000);
    RecordTable table = make_table();
    SeenSet seen;
    std::size_t i = 0;
    for (auto _ : state) {
        // After 200000 merges the list is used up, and going round again would measure duplicates
        // instead. Table and seen-set are replaced together, with the clock stopped because
        // filling 5000 records would distort the time per event.
        if (i == evs.size()) {
            state.PauseTiming();
            table = make_table();
            seen = SeenSet();
            i = 0;
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(merge_event(table, seen, evs[i++]));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MergeEvents);

// Re-offered events: the duplicate path (one seen-set lookup).
void BM_MergeDuplicates(benchmark::State& state) {
    const auto evs = make_events(20000);
    RecordTable table = make_table();
    SeenSet seen;
    // This untimed pass puts all 20000 events into the seen-set, so each timed merge below meets
    // one it already knows.
    for (const auto& e : evs) merge_event(table, seen, e);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(merge_event(table, seen, evs[i]));
        if (++i == evs.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MergeDuplicates);

// Serialized once, on the first call, and shared by the parse and split benchmarks, so both work
// on identical lines. They fetch the list before their loops, which keeps its construction out of
// the timing.
const std::vector<std::string>& lines() {
    static const std::vector<std::string> ls = [] {
        std::vector<std::string> out;
        for (const auto& e : make_events(10000)) out.push_back(serialize(e));
        return out;
    }();
    return ls;
}

void BM_ParseLines(benchmark::State& state) {
    const auto& ls = lines();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(parse(ls[i]));
        if (++i == ls.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseLines);

// The floor parse is measured against: the same lines cut at "|" into owned texts.
void BM_SplitLines(benchmark::State& state) {
    const auto& ls = lines();
    std::size_t i = 0;
    for (auto _ : state) {
        std::vector<std::string> fields;
        std::string_view l = ls[i];
        std::size_t start = 0;
        // Keeps empty fields: "a||b" gives "a", "" and "b", and a line that ends in a bar gives a
        // last empty field. The rest after the last bar is added before the loop ends, so a line
        // without bars yields one field.
        for (;;) {
            std::size_t bar = l.find('|', start);
            if (bar == std::string_view::npos) {
                fields.emplace_back(l.substr(start));
                break;
            }
            fields.emplace_back(l.substr(start, bar - start));
            start = bar + 1;
        }
        benchmark::DoNotOptimize(fields);
        if (++i == ls.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SplitLines);

void BM_Serialize(benchmark::State& state) {
    // Events are made before the loop, so drawing random values does not count towards
    // serializing.
    const auto evs = make_events(10000);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(serialize(evs[i]));
        if (++i == evs.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Serialize);

void BM_HeartbeatOf5000(benchmark::State& state) {
    RecordTable table = make_table();
    SeenSet seen;
    // 20000 events over 5000 bibs come to about four per bib, so the table holds mostly stamped
    // records, as after a busy race. The timed loop only reads the table, and each heartbeat
    // covers the same content.
    for (const auto& e : make_events(20000)) merge_event(table, seen, e);
    for (auto _ : state) benchmark::DoNotOptimize(make_heartbeat("Finish", table));
}
BENCHMARK(BM_HeartbeatOf5000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velkor

BENCHMARK_MAIN();
