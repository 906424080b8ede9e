// How fast a message is synthesised, against copying the same number of bytes.
//
// A 130-character message (the longest piece the terminal sends) is built at 44,100 Hz as the
// low-latency stream asks for it; BM_Memcpy copies as many bytes as that message has. The figure
// is the ratio of the two times, printed after the table.
#include <benchmark/benchmark.h>

#include <cstring>
#include <iostream>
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

// Console output plus the times kept for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            if (r.run_type == Run::RT_Iteration && r.iterations > 0) {
                times[r.benchmark_name()] = r.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto synth = reporter.times.find("BM_BuildSamples44k");
    const auto copy = reporter.times.find("BM_Memcpy");
    if (synth != reporter.times.end() && copy != reporter.times.end() && copy->second > 0) {
        const double n = static_cast<double>(message_samples());
        std::cout << "\nmessage: " << kMessage.size() << " characters at " << kWpm << " WPM, "
                  << message_samples() << " samples (" << n / kRate << " s of audio at " << kRate
                  << " Hz)\n"
                  << "synthesis: " << synth->second << " us, " << n / (synth->second * 1e-6) / 1e6
                  << " M samples/s (" << (n / kRate) / (synth->second * 1e-6) << "x real time)\n"
                  << "memcpy of the same " << n * 2 << " bytes: " << copy->second << " us\n"
                  << "ratio synthesis / memcpy: " << synth->second / copy->second << "\n";
    }
    return 0;
}
