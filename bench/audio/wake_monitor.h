// What the machine itself does to a thread that sleeps between audio blocks, measured beside the
// stream: on every processor a real-time thread, held to that processor and one step below the
// audio threads, sleeps one block (5.8 ms) at a time as the callback does, and counts the
// wake-ups that came late by more than a block. It also reads the time the hypervisor took the
// processors away (steal, from /proc/stat). A late wake-up there means that processor ran
// nothing of ours either: a thread of the stream on it was held as long, wherever it stood.
//
// Threads: start() and stop() on one thread; the monitor's own threads do the sleeping.
#pragma once

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace velkor::testing {

class WakeMonitor {
public:
    using Clock = std::chrono::steady_clock;
    struct Late {
        Clock::time_point woke;
        std::chrono::nanoseconds by;
    };
    struct Result {
        std::size_t wakeups = 0;
        std::size_t late = 0;       // later than LATE
        std::size_t very_late = 0;  // later than the stream's buffer lasts
        double worst_ms = 0;
        double steal_ms = 0;
        std::vector<Late> late_wakeups;  // the first 10,000 later than LATE, per processor
    };
    static constexpr std::chrono::microseconds PERIOD{5805};  // one 256-frame block
    static constexpr std::chrono::milliseconds LATE{6};
    static constexpr std::chrono::milliseconds VERY_LATE{35};

    ~WakeMonitor() { stop(); }

    void start() {
        stop();
        const int cpus = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
        per_cpu_.assign(static_cast<std::size_t>(cpus), Result{});
        steal_before_ = steal_ms();
        running_ = true;
        for (int c = 0; c < cpus; ++c) threads_.emplace_back([this, c] { run(c, per_cpu_[std::size_t(c)]); });
    }
    Result stop() {
        if (threads_.empty()) return {};
        running_ = false;
        for (auto& t : threads_) t.join();
        threads_.clear();
        Result all;
        for (const Result& r : per_cpu_) {
            all.wakeups += r.wakeups;
            all.late += r.late;
            all.very_late += r.very_late;
            all.worst_ms = std::max(all.worst_ms, r.worst_ms);
            all.late_wakeups.insert(all.late_wakeups.end(), r.late_wakeups.begin(), r.late_wakeups.end());
        }
        all.steal_ms = steal_ms() - steal_before_;
        return all;
    }

private:
    // The processors' steal time in all, in ms; 0 where the kernel does not count it.
    static double steal_ms() {
        std::ifstream in("/proc/stat");
        std::string line;
        if (!std::getline(in, line)) return 0;
        std::istringstream f(line);
        std::string cpu;
        unsigned long long v[8] = {};
        f >> cpu;
        for (auto& x : v) f >> x;
        static const long hz = ::sysconf(_SC_CLK_TCK);
        return hz > 0 ? double(v[7]) * 1000.0 / double(hz) : 0;
    }

    void run(int cpu, Result& r) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        pthread_setaffinity_np(pthread_self(), sizeof set, &set);
        sched_param p{};
        p.sched_priority = sched_get_priority_min(SCHED_FIFO) + 8;  // the audio threads have +9
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &p);
        r.late_wakeups.reserve(10000);
        while (running_) {
            const auto due = Clock::now() + PERIOD;
            std::this_thread::sleep_until(due);
            const auto woke = Clock::now();
            const auto late = woke - due;
            ++r.wakeups;
            if (late > LATE) {
                ++r.late;
                if (r.late_wakeups.size() < 10000) r.late_wakeups.push_back({woke, late});
            }
            if (late > VERY_LATE) ++r.very_late;
            r.worst_ms = std::max(r.worst_ms, std::chrono::duration<double, std::milli>(late).count());
        }
    }

    std::atomic<bool> running_{false};
    std::vector<Result> per_cpu_;  // each written by its processor's thread; read after the joins
    double steal_before_ = 0;
    std::vector<std::thread> threads_;
};

}  // namespace velkor::testing
