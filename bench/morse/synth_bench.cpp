// How fast a message is synthesised, against copying the same number of bytes.
//
// A 130-character message (the longest piece the terminal sends) is built at 44,100 Hz as the
// low-latency stream asks for it; BM_Memcpy copies as many bytes as that message has. The figure
// is the ratio of the two times, printed after the table.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "morse/synth.h"
#include "morse/wav.h"

namespace {

// 130 characters of a typical net exchange.
const std::string kMessage =
    "CQ CQ CQ DE K1ABC K1ABC K1ABC PSE K = R R TNX FER CALL UR RST 599 599 NAME IS JOHN QTH BOSTON "
    "MA HW CPY? BK <AR> 73 ES GUD DX <SK>";

constexpr int kRate = 44100;
constexpr double kWpm = 20.0;

std::size_t message_samples() {
    static const std::size_t n = velkor::build_samples(kMessage, kWpm, std::nullopt, 600, 0.6, kRate).size();
    return n;
}

void BM_BuildSamples44k(benchmark::State& state) {
    std::size_t n = 0;
    for (auto _ : state) {
        velkor::Samples s = velkor::build_samples(kMessage, kWpm, std::nullopt, 600, 0.6, kRate);
        n = s.size();
        benchmark::DoNotOptimize(s.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n * sizeof(std::int16_t)));
    state.counters["samples"] = static_cast<double>(n);
    state.counters["audio_s"] = static_cast<double>(n) / kRate;
}
BENCHMARK(BM_BuildSamples44k)->Unit(benchmark::kMicrosecond);

void BM_Memcpy(benchmark::State& state) {
    const std::size_t bytes = message_samples() * sizeof(std::int16_t);
    std::vector<char> src(bytes, 1), dst(bytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * message_samples()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMicrosecond);

// The WAV path of the file back-ends, at 22,050 Hz.
void BM_BuildWav(benchmark::State& state) {
    for (auto _ : state) {
        velkor::Wav w = velkor::build_wav(kMessage, kWpm);
        benchmark::DoNotOptimize(w.bytes.data());
    }
}
BENCHMARK(BM_BuildWav)->Unit(benchmark::kMicrosecond);

// Console output plus the times kept for the ratio: per-iteration CPU and real time of each
// benchmark (the median when repetitions are asked for).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(OutputOptions opts) : ConsoleReporter(opts) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            const bool plain = r.run_type == Run::RT_Iteration && r.repetitions <= 1;
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if ((plain || median) && r.iterations > 0) {
                times[r.run_name.function_name] = {r.GetAdjustedCPUTime(), r.GetAdjustedRealTime()};
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    struct Times {
        double cpu_us = 0;
        double real_us = 0;
    };
    std::map<std::string, Times> times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter(isatty(STDOUT_FILENO) ? RatioReporter::OO_Defaults : RatioReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto synth = reporter.times.find("BM_BuildSamples44k");
    const auto copy = reporter.times.find("BM_Memcpy");
    if (synth == reporter.times.end() || copy == reporter.times.end() || copy->second.cpu_us <= 0) return 0;
    const double n = static_cast<double>(message_samples());
    const double synth_s = synth->second.cpu_us * 1e-6;
    std::printf("\nmessage: %zu characters at %.0f WPM, %.0f samples (%.2f s of audio at %d Hz)\n",
                kMessage.size(), kWpm, n, n / kRate, kRate);
    std::printf("synthesis: %.0f us CPU (%.0f us wall), %.0f M samples/s, %.0fx real time\n",
                synth->second.cpu_us, synth->second.real_us, n / synth_s / 1e6, (n / kRate) / synth_s);
    std::printf("memcpy of the same %.0f bytes: %.0f us CPU (%.0f us wall)\n", n * 2, copy->second.cpu_us,
                copy->second.real_us);
    std::printf("ratio synthesis / memcpy: %.2f (CPU time), %.2f (wall time)\n",
                synth->second.cpu_us / copy->second.cpu_us, synth->second.real_us / copy->second.real_us);
    return 0;
}
