// The mixing stream's audio-thread cost and its reaction in samples.
//
// Prints first how many samples pass from on() to the first non-zero sample and from halt() to
// silence (both counted in the blocks the callback computes), then times one 256-frame callback
// in each of its paths beside the 5.8 ms a block lasts.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <vector>

#include "audio/tone_mixer.h"
#include "morse/synth.h"

using velkor::ToneMixer;
using Block = std::vector<std::int16_t>;

namespace {

constexpr std::size_t FRAMES = 256;
constexpr double BLOCK_MS = 1000.0 * FRAMES / ToneMixer::RATE;

// A long message so that the callback never runs out during a run.
Block long_message() {
    Block one = velkor::build_samples("PARIS PARIS PARIS", 20, std::nullopt, 600, 0.6, ToneMixer::RATE);
    Block m;
    while (m.size() < 60u * ToneMixer::RATE) m.insert(m.end(), one.begin(), one.end());
    return m;
}

void report_reaction() {
    Block b(FRAMES);
    // on(): at many table positions, the samples until the first non-zero one.
    std::size_t worst_on = 0, total_on = 0, trials = 0, worst_on_blocks = 0;
    ToneMixer m(600, 0.6);
    for (int t = 0; t < 200; ++t) {
        m.on();
        std::size_t n = 0, blocks = 0;
        bool found = false;
        while (!found && blocks < 10) {
            m.fill(b.data(), FRAMES);
            ++blocks;
            for (std::size_t k = 0; k < FRAMES && !found; ++k, ++n) found = b[k] != 0;
        }
        worst_on = std::max(worst_on, n - 1);
        worst_on_blocks = std::max(worst_on_blocks, blocks);
        total_on += n - 1;
        ++trials;
        // Let it sound a while (moves the phase), then let it fall silent.
        for (int k = 0; k < t % 7; ++k) m.fill(b.data(), FRAMES);
        m.off();
        while (m.gain() != 0.0) m.fill(b.data(), FRAMES);
    }

    // halt(): a message at full play, halted between two callbacks.
    ToneMixer h;
    h.play_samples(long_message());
    for (int k = 0; k < 40; ++k) h.fill(b.data(), FRAMES);
    h.halt();
    std::size_t after = 0, blocks_to_silence = 0;
    for (int k = 0; k < 4; ++k) {
        h.fill(b.data(), FRAMES);
        std::size_t nz = std::count_if(b.begin(), b.end(), [](auto s) { return s != 0; });
        after += nz;
        if (nz == 0 && blocks_to_silence == 0) blocks_to_silence = k + 1;
    }

    std::printf("Reaction of the mixing stream (block = %zu samples = %.2f ms at %d Hz):\n", FRAMES, BLOCK_MS,
                ToneMixer::RATE);
    std::printf(
        "  on() -> first non-zero sample: worst %zu samples, mean %.2f samples, within the "
        "first block computed after on() (worst case %zu block)\n",
        worst_on, double(total_on) / trials, worst_on_blocks);
    std::printf("  full gain reached after %d samples (%.2f ms)\n", int(1.0 / ToneMixer::STEP + 0.999),
                1000.0 * int(1.0 / ToneMixer::STEP + 0.999) / ToneMixer::RATE);
    std::printf(
        "  halt() -> silence: %zu message samples after halt(); the first block computed "
        "after halt() is silent (block %zu)\n",
        after, blocks_to_silence);
    std::printf(
        "  a halt() that lands while a block is being computed is heard from the block "
        "after it: at most 1 block (%.2f ms) plus the device's own latency\n\n",
        BLOCK_MS);
}

void set_budget(benchmark::State& state) {
    state.counters["budget_ns"] = BLOCK_MS * 1e6;
}

// Every single callback timed, sidetone plus message: the worst one is what counts for a glitch.
void report_callback_times() {
    ToneMixer m(600, 0.6);
    Block msg = long_message();
    Block b(FRAMES);
    m.on();
    m.fill(b.data(), FRAMES);
    m.play_samples(msg);
    constexpr int N = 200000;
    std::vector<double> ns, cpu;
    ns.reserve(N);
    cpu.reserve(N);
    for (int i = 0; i < N; ++i) {
        timespec c0{}, c1{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c0);
        auto t0 = std::chrono::steady_clock::now();
        m.fill(b.data(), FRAMES);
        auto t1 = std::chrono::steady_clock::now();
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c1);
        ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
        cpu.push_back(double(c1.tv_sec - c0.tv_sec) * 1e9 + double(c1.tv_nsec - c0.tv_nsec));
        if (m.msg_done()) m.play_samples(msg);
    }
    std::sort(ns.begin(), ns.end());
    std::sort(cpu.begin(), cpu.end());
    double mean = 0;
    for (double v : ns) mean += v;
    mean /= N;
    const double budget = BLOCK_MS * 1e6;
    std::printf("One 256-frame callback, sidetone plus message, %d callbacks timed one by one:\n", N);
    std::printf(
        "  mean %.0f ns (%.4f%% of the %.2f ms block), median %.0f ns, 99.9%% %.0f ns, "
        "worst %.0f ns (%.3f%% of the block)\n",
        mean, 100.0 * mean / budget, BLOCK_MS, ns[N / 2], ns[N * 999 / 1000], ns.back(),
        100.0 * ns.back() / budget);
    std::printf(
        "  thread CPU time (leaves out time the thread was not running; includes the "
        "clock's own cost): median %.0f ns, 99.9%% %.0f ns, worst %.0f ns (%.3f%% of the block)\n\n",
        cpu[N / 2], cpu[N * 999 / 1000], cpu.back(), 100.0 * cpu.back() / budget);
}

void BM_CallbackSidetonePlusMessage(benchmark::State& state) {
    ToneMixer m(600, 0.6);
    Block msg = long_message();
    Block b(FRAMES);
    m.on();
    m.fill(b.data(), FRAMES);  // at full gain
    m.play_samples(msg);
    for (auto _ : state) {
        m.fill(b.data(), FRAMES);
        benchmark::DoNotOptimize(b.data());
        if (m.msg_done()) {
            state.PauseTiming();
            m.play_samples(msg);
            state.ResumeTiming();
        }
    }
    set_budget(state);
}
BENCHMARK(BM_CallbackSidetonePlusMessage);

void BM_CallbackSidetoneRamping(benchmark::State& state) {
    ToneMixer m(600, 0.6);
    Block b(FRAMES);
    bool up = true;
    for (auto _ : state) {
        up ? m.on() : m.off();
        up = !up;
        m.fill(b.data(), FRAMES);
        benchmark::DoNotOptimize(b.data());
    }
    set_budget(state);
}
BENCHMARK(BM_CallbackSidetoneRamping);

void BM_CallbackMessageOnly(benchmark::State& state) {
    ToneMixer m(600, 0.6);
    Block msg = long_message();
    Block b(FRAMES);
    m.play_samples(msg);
    for (auto _ : state) {
        m.fill(b.data(), FRAMES);
        benchmark::DoNotOptimize(b.data());
        if (m.msg_done()) {
            state.PauseTiming();
            m.play_samples(msg);
            state.ResumeTiming();
        }
    }
    set_budget(state);
}
BENCHMARK(BM_CallbackMessageOnly);

void BM_CallbackSilence(benchmark::State& state) {
    ToneMixer m(600, 0.6);
    Block b(FRAMES);
    for (auto _ : state) {
        m.fill(b.data(), FRAMES);
        benchmark::DoNotOptimize(b.data());
    }
    set_budget(state);
}
BENCHMARK(BM_CallbackSilence);

// Caller's thread: a new pitch builds the 8,820-value table (done ahead of the key press).
void BM_SetToneNewPitch(benchmark::State& state) {
    ToneMixer m(600, 0.6);
    Block b(FRAMES);
    int f = 300;
    for (auto _ : state) {
        m.set_tone(f, 0.6);
        f = f == 1200 ? 300 : f + 5;
        state.PauseTiming();
        m.fill(b.data(), FRAMES);  // the audio thread takes it and lets the old one go
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SetToneNewPitch);

}  // namespace

int main(int argc, char** argv) {
    report_reaction();
    report_callback_times();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
