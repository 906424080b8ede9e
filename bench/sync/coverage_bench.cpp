// Coverage report over a 100 MB routing capture, beside reading the same file line by line.
// The capture is written once to a scratch file (removed at exit) with a site walk's mix:
// own sends and their echoes, peer stations direct and through repeaters, other traffic
// and adverts, each received packet as a summary line and a raw line.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "sync/coverage/coverage_report.h"

namespace velkor {
namespace {

namespace fs = std::filesystem;

// A lower limit of 104,857,600 bytes: the last round of make_capture starts below it and may end a
// few lines above it.
constexpr std::size_t kTargetBytes = 100u * 1024 * 1024;

// Turns running seconds into a log time within a 14-hour day from 08:00:00 to 21:59:59; a day is
// therefore 50400 seconds. For s = 3725 this gives 09:02:05 on day 1, and s = 50400 gives 08:00:00
// on day 2. After day 28 the date starts again at 01.
std::string stamp(std::int64_t s) {
    char buf[32];
    const int h = static_cast<int>(8 + (s / 3600) % 14), m = static_cast<int>((s / 60) % 60),
              sec = static_cast<int>(s % 60);
    const int day = 1 + static_cast<int>(s / 50400) % 28;
    std::snprintf(buf, sizeof buf, "2026-05-%02d %02d:%02d:%02d", day, h, m, sec);
    return buf;
}

std::string make_capture() {
    // The fixed seed repeats the same draws on each run, so timings from separate runs stay
    // comparable.
    std::mt19937 rng(7);
    std::string out;
    // The extra 4096 bytes hold the lines that pass the target, which spares a late reallocation
    // and copy of the whole text.
    out.reserve(kTargetBytes + 4096);
    const char* peers[] = {"B", "C", "Brewery", "Finish"};
    const char* paths[] = {"", "a1", "c3", "a1b2"};
    std::int64_t t = 0, seq = 0;
    out += stamp(t) + "  === routing log started  channel=1 name='#race' ===\n";
    while (out.size() < kTargetBytes) {
        t += 1 + rng() % 3;
        // Ten equal cases: 0 to 2 are own sends, 3 to 7 peer stations, 8 other traffic and 9 an
        // advert.
        const unsigned kind = rng() % 10;
        std::string msg;
        if (kind < 3) {  // an own send, echoed most of the time
            const std::string line = "v1|A|" + std::to_string(++seq) + "|" + std::to_string(1777600000 + t) +
                                     "|" + std::to_string(100 + rng() % 400) + "|Tent 1|09:15||1|";
            out += stamp(t) + "  [TX] channel=1 | msg='" + line + "'\n";
            // One own send in five gets no echo and leaves just its TX line. The others come back
            // 0 to 3 seconds later with the same text behind a sender name, so an echo can be
            // matched to its send.
            if (rng() % 5 == 0) continue;
            t += rng() % 4;
            msg = "Tent A: " + line;
        } else if (kind < 8) {
            msg = std::string(peers[rng() % 4]) + " radio: v1|" + peers[rng() % 4] + "|" +
                  std::to_string(rng() % 9000) + "|1777600000|" + std::to_string(100 + rng() % 400) +
                  "|Brewery|09:20|09:40|1|knee ok";
        } else if (kind < 9) {
            // The apostrophe in this text is what brings the double-quoted form below into the
            // capture.
            msg = "Hiker " + std::to_string(rng() % 7) + ": anyone on the ridge trail? it's cold";
        } else {
            out += stamp(t) +
                   "  [EVT ADVERTISEMENT] {'public_key': 'a1b2c3d4e5f6', 'adv_name': 'Ridge repeater', "
                   "'snr': 6.25}\n";
            // An advert is a single line, so it skips the RX pair below.
            continue;
        }
        const char* path = paths[rng() % 4];
        // Two hex digits stand for one hop: "a1b2" gives 2, and an empty path gives 0.
        const int len = path[0] ? static_cast<int>(std::string(path).size() / 2) : 0;
        const std::string snr = std::to_string(static_cast<int>(rng() % 30) - 15) + ".25";
        // The cast comes before the subtraction because the draw is unsigned; the result runs from
        // -50 down to -119.
        const std::string rssi = std::to_string(-50 - static_cast<int>(rng() % 70));
        // Quotes as Python's repr does: single quotes, or double quotes when the text holds an
        // apostrophe.
        const std::string quoted = msg.find('\'') != std::string::npos ? "\"" + msg + "\"" : "'" + msg + "'";
        // The summary line cuts a message longer than 48 bytes and adds dots, while the raw line
        // below keeps it whole. The two lines of one packet can therefore show different texts.
        out += stamp(t) + "  [RX] snr=" + snr + " rssi=" + rssi + " path='" + path +
               "' path_len=" + std::to_string(len) +
               " channel_idx=1 | msg=" + (msg.size() > 48 ? "'" + msg.substr(0, 48) + "...'" : quoted) + "\n";
        out += stamp(t) + "  [RX-RAW] {'channel_idx': 1, 'path_len': " + std::to_string(len) + ", 'path': '" +
               path + "', 'snr': " + snr + ", 'rssi': " + rssi + ", 'message': " + quoted +
               ", 'msg_hash': " + std::to_string(rng()) + ", 'route_typename': 'FLOOD'}\n";
    }
    return out;
}

// The capture file, written on first use and removed when the program ends.
struct CaptureFile {
    fs::path path;
    std::size_t bytes = 0;
    CaptureFile() {
        // The process id keeps two runs at the same time from writing to, or removing, each
        // other's file.
        path = fs::temp_directory_path() / ("velkor_coverage_bench_" + std::to_string(::getpid()) + ".log");
        const std::string text = make_capture();
        bytes = text.size();
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before a benchmark opens it.
        std::ofstream(path, std::ios::binary) << text;
    }
    ~CaptureFile() {
        // With an error code, remove reports a failure without throwing, which a destructor must
        // not do.
        std::error_code ec;
        fs::remove(path, ec);
    }
};

const CaptureFile& capture_file() {
    // Built on the first call and shared afterwards. Both benchmarks call this before their timed
    // loop, so writing the capture is not measured.
    static CaptureFile f;
    return f;
}

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void BM_ReadLineByLine(benchmark::State& state) {
    const CaptureFile& f = capture_file();
    for (auto _ : state) {
        std::ifstream in(f.path, std::ios::binary);
        std::string line;
        std::size_t n = 0;
        while (std::getline(in, line)) n += line.size();
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
}

// Loads the file anew in each iteration, so the time includes the reading and can be set beside
// BM_ReadLineByLine.
void BM_CoverageReportFromFile(benchmark::State& state) {
    const CaptureFile& f = capture_file();
    for (auto _ : state) {
        const std::string report =
            build_coverage_report(read_all(f.path), f.path.string(), {"B", "C", "Hut"});
        benchmark::DoNotOptimize(report.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
}

// A fixed count of five passes, since a single one already goes through the whole capture.
BENCHMARK(BM_ReadLineByLine)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CoverageReportFromFile)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace velkor

BENCHMARK_MAIN();
