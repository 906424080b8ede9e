// Sync lines between two transports on one machine: lines per second through the file bus and
// through UDP broadcast on loopback (127.255.255.255 only), and the time from send() on one
// transport to delivery on the other (median and worst of 100 single lines).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sync/transports/fake_mesh.h"
#include "sync/transports/udp_broadcast_transport.h"

namespace velkor {
namespace {

using Clock = std::chrono::steady_clock;

// Counts deliveries and notes when the last one came.
struct Counter {
    std::mutex m;
    std::condition_variable cv;
    std::size_t n = 0;
    Clock::time_point last;
    ReceiveCallback callback() {
        return [this](const std::string&) {
            std::lock_guard lock(m);
            ++n;
            last = Clock::now();
            cv.notify_all();
        };
    }
    // Waits until `target` lines have come, at most 10 s; false on time-out.
    bool wait_for(std::size_t target) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return n >= target; });
    }
};

struct ScratchBus {
    ScratchBus() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "velkor-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        dir = tmpl;
    }
    ~ScratchBus() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    std::string path() const { return (dir / "bus.txt").string(); }
    std::filesystem::path dir;
};

int free_udp_port() {
    asio::io_context io;
    asio::ip::udp::socket s(io, asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    return s.local_endpoint().port();
}

const std::string LINE = "v1|Tent 1|123|1700000000|1234|Tent 1|08:15:00||1|checked in, all fine";

// Lines per second: `burst` lines sent back to back, then the wait for the last to arrive.
struct Pair {
    std::unique_ptr<Transport> sender, receiver;
    std::shared_ptr<void> holder;  // keeps the scratch folder
};

void throughput(benchmark::State& state, Pair p, std::size_t burst) {
    auto& sender = p.sender;
    auto& receiver = p.receiver;
    Counter got;
    receiver->on_receive(got.callback());
    receiver->start();
    sender->start();
    std::size_t total = 0;
    std::size_t lost = 0;
    for (auto _ : state) {
        const std::size_t target = total + burst;
        for (std::size_t i = 0; i < burst; ++i) sender->send(LINE);
        if (!got.wait_for(target)) {
            std::lock_guard lock(got.m);
            lost += target - got.n;
            got.n = target;  // count what is missing as lost and go on
        }
        total = target;
    }
    sender->stop();
    receiver->stop();
    state.SetItemsProcessed(static_cast<std::int64_t>(total));
    state.counters["lines_per_s"] =
        benchmark::Counter(static_cast<double>(total - lost), benchmark::Counter::kIsRate);
    state.counters["lost"] = static_cast<double>(lost);
}

// send() to delivery, one line at a time.
void latency(benchmark::State& state, Pair p) {
    auto& sender = p.sender;
    auto& receiver = p.receiver;
    Counter got;
    receiver->on_receive(got.callback());
    receiver->start();
    sender->start();
    std::vector<double> ms;
    for (auto _ : state) {
        std::size_t target;
        {
            std::lock_guard lock(got.m);
            target = got.n + 1;
        }
        const auto t0 = Clock::now();
        sender->send(LINE);
        if (!got.wait_for(target)) {
            state.SkipWithError("a line did not arrive within 10 s");
            break;
        }
        std::lock_guard lock(got.m);
        ms.push_back(std::chrono::duration<double, std::milli>(got.last - t0).count());
    }
    sender->stop();
    receiver->stop();
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["worst_ms"] = ms.back();
}

Pair file_bus() {
    auto bus = std::make_shared<ScratchBus>();
    return {std::make_unique<FakeMesh>(bus->path()), std::make_unique<FakeMesh>(bus->path()), bus};
}

Pair udp() {
    const int port = free_udp_port();
    return {std::make_unique<UDPBroadcastTransport>(port, "127.255.255.255"),
            std::make_unique<UDPBroadcastTransport>(port, "127.255.255.255"), nullptr};
}

void BM_FileBusThroughput(benchmark::State& state) {
    throughput(state, file_bus(), 1000);
}
void BM_UdpThroughput(benchmark::State& state) {
    throughput(state, udp(), 200);
}
void BM_FileBusLatency(benchmark::State& state) {
    latency(state, file_bus());
}
void BM_UdpLatency(benchmark::State& state) {
    latency(state, udp());
}

BENCHMARK(BM_FileBusThroughput)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UdpThroughput)->Iterations(100)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileBusLatency)->Iterations(100)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UdpLatency)->Iterations(100)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velkor

BENCHMARK_MAIN();
