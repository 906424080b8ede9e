// Commands per second and reply times between the client and the simulated
// radio over TCP on the loopback interface.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "radio/meshcore/blocking_client.h"
#include "radio/meshcore/loop_thread.h"
#include "tools/radio_sim/radio_sim.h"

using namespace velkor::meshcore;
using namespace std::chrono_literals;

namespace {

struct Setup {
    Setup() : sim(config()) {
        sim.start();
        client.connect_tcp("127.0.0.1", static_cast<std::uint16_t>(sim.tcp_port("A")), {}, 10s);
    }
    ~Setup() {
        client.disconnect(5s);
        loop.stop();
        sim.stop();
    }
    static velkor::radiosim::SimConfig config() {
        velkor::radiosim::SimConfig cfg;
        velkor::radiosim::RadioConfig a;
        a.id = "A";
        a.name = "Bench";
        a.tcp_port = 0;
        cfg.radios = {a};
        return cfg;
    }
    LoopThread loop;
    velkor::radiosim::RadioSim sim;
    BlockingClient client{loop.executor()};
};

// Back-to-back battery queries run on the loop thread (one command on the
// wire at a time); counters: commands per second and median reply time.
void BM_CommandsOverTcp(benchmark::State& state) {
    Setup s;
    auto c = s.client.client();
    const int batch = static_cast<int>(state.range(0));
    std::vector<double> reply_us;
    for (auto _ : state) {
        auto times = run_on_loop<std::vector<double>>(
            s.loop.executor(),
            [c, batch]() -> asio::awaitable<std::vector<double>> {
                std::vector<double> t;
                for (int i = 0; i < batch; ++i) {
                    auto start = std::chrono::steady_clock::now();
                    Event ev = co_await c->get_bat();
                    if (ev.type != EventType::BATTERY) throw RadioError("no battery reply");
                    t.push_back(
                        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                            .count());
                }
                co_return t;
            },
            60s);
        reply_us.insert(reply_us.end(), times.begin(), times.end());
    }
    std::sort(reply_us.begin(), reply_us.end());
    state.SetItemsProcessed(state.iterations() * batch);
    state.counters["median_reply_us"] = reply_us.empty() ? 0 : reply_us[reply_us.size() / 2];
    state.counters["p99_reply_us"] = reply_us.empty() ? 0 : reply_us[reply_us.size() * 99 / 100];
    state.counters["max_reply_us"] = reply_us.empty() ? 0 : reply_us.back();
    double sum = 0;
    for (double t : reply_us) sum += t;
    state.counters["mean_reply_us"] = reply_us.empty() ? 0 : sum / static_cast<double>(reply_us.size());
}
BENCHMARK(BM_CommandsOverTcp)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same query from another thread through the blocking facade (hand-off to
// the loop and back included).
void BM_BlockingBatteryQuery(benchmark::State& state) {
    Setup s;
    for (auto _ : state) {
        Event ev = s.client.get_bat(5s);
        if (ev.type != EventType::BATTERY) state.SkipWithError("no battery reply");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BlockingBatteryQuery)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
