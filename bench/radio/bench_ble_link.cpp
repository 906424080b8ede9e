// Bluetooth LE against TCP to the same simulated radio:
//  - command round trips: battery queries one at a time on the client's loop, median, p99 and
//    worst of N over each link;
//  - CONNECT to a usable link, as the terminal's CONNECT waits for it before "CONNECTED" (the
//    CW net link's start: connect, node name, channel table): over BLE by address to a radio the
//    system has not met (a short scan and the pairing, the PIN given at once), by address once
//    bonded, by scan with no address, and over TCP.
// The radio is velkor-radio-sim's Bluetooth face on a private D-Bus that this program starts,
// reached through Qt Bluetooth's D-Bus backend as on an operator's machine; what BLE costs here
// is that path (D-Bus, the Bluetooth thread, the hand-over to the loop), not a radio's air link.
//
// bench_ble_link [round trips] [connects]   (1000 and 5 by default; needs dbus-daemon)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "radio/ble/qt_event_thread.h"
#include "radio/mesh_link.h"
#include "radio/meshcore/blocking_client.h"
#include "radio/meshcore/loop_thread.h"
#include "tests/radio/ble_bus.h"

using namespace velkor;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kPin = "123456";

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

struct Figures {
    double median = 0, p99 = 0, worst = 0;
};

Figures figures(std::vector<double> v) {
    Figures f;
    if (v.empty()) return f;
    std::sort(v.begin(), v.end());
    f.median = v[v.size() / 2];
    f.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
    f.worst = v.back();
    return f;
}

std::vector<double> round_trips(meshcore::LoopThread& loop, meshcore::BlockingClient& client, int n) {
    auto c = client.client();
    return meshcore::run_on_loop<std::vector<double>>(
        loop.executor(),
        [c, n]() -> asio::awaitable<std::vector<double>> {
            std::vector<double> t;
            for (int i = 0; i < n; ++i) {
                const auto start = Clock::now();
                meshcore::Event ev = co_await c->get_bat();
                if (ev.type != meshcore::EventType::BATTERY) throw meshcore::RadioError("no battery reply");
                t.push_back(ms_since(start));
            }
            co_return t;
        },
        std::chrono::minutes(10));
}

void print_round_trips(const char* link, const std::vector<double>& t) {
    const Figures f = figures(t);
    std::printf("%s round trip (battery query), %zu in a row: median %.3f ms, p99 %.3f ms, worst %.3f ms\n",
                link, t.size(), f.median, f.p99, f.worst);
}

// One CONNECT as the terminal makes it; its time in ms, or nothing when it failed.
std::optional<double> connect_once(MeshCoreParams p) {
    p.channel_name = "CWNet";
    VelkorTransport t(NetLinkCallbacks{}, p);
    const auto start = Clock::now();
    try {
        t.start();
    } catch (const std::exception& e) {
        std::printf("  connect failed: %s\n", e.what());
        return std::nullopt;
    }
    const double ms = ms_since(start);
    t.stop();
    return ms;
}

MeshCoreParams over_ble(const std::string& address) {
    MeshCoreParams p;
    p.address = address;
    p.ask_pin = [](const ble::BleRadio&, std::stop_token) { return std::optional<std::string>(kPin); };
    p.connect_timeout = 60;
    return p;
}

void print_connects(const char* what, const std::vector<double>& t) {
    const Figures f = figures(t);
    std::printf("CONNECT to CONNECTED, %s: median %.0f ms, worst %.0f ms (", what, f.median, f.worst);
    for (std::size_t i = 0; i < t.size(); ++i) std::printf("%s%.0f", i ? ", " : "", t[i]);
    std::printf(" ms)\n");
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    const int connects = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    try {
        test::PrivateBus bus;
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
        ::setenv("BLUETOOTH_FORCE_DBUS_LE_VERSION", "5.66", 1);
        const std::vector<std::string> radio{"--radio", "A:Alice,ble,tcp=0", "--channel", "*:2:CWNet"};
        {
            test::SimProcess sim(VELKOR_RADIO_SIM_EXE, bus.address(), radio);
            const std::string address = sim.address("A");
            const int port = sim.tcp_port("A");
            meshcore::LoopThread loop;
            {
                meshcore::BlockingClient client(loop.executor());
                meshcore::ClientOptions o;
                o.ble.ask_pin = [](const ble::BleRadio&, std::stop_token) {
                    return std::optional<std::string>(kPin);
                };
                client.connect_ble(address, o, 60s);
                print_round_trips("BLE", round_trips(loop, client, rounds));
                client.disconnect(10s);
            }
            {
                meshcore::BlockingClient client(loop.executor());
                client.connect_tcp("127.0.0.1", static_cast<std::uint16_t>(port), {}, 10s);
                print_round_trips("TCP", round_trips(loop, client, rounds));
                client.disconnect(10s);
            }
            loop.stop();
        }

        // A radio the system has not met is only met on a fresh simulator (and so a fresh
        // stand-in that has forgotten every device and bond).
        std::vector<double> first, bonded, scanned, tcp;
        for (int i = 0; i < connects; ++i) {
            test::SimProcess sim(VELKOR_RADIO_SIM_EXE, bus.address(), radio);
            const std::string address = sim.address("A");
            if (auto ms = connect_once(over_ble(address))) first.push_back(*ms);
            if (auto ms = connect_once(over_ble(address))) bonded.push_back(*ms);
            if (auto ms = connect_once(over_ble(""))) scanned.push_back(*ms);
            MeshCoreParams p;
            p.tcp_host = "127.0.0.1";
            p.tcp_port = Value(sim.tcp_port("A"));
            if (auto ms = connect_once(p)) tcp.push_back(*ms);
        }
        print_connects("BLE by address, a radio the system has not met (scan, pairing with the PIN)", first);
        print_connects("BLE by address, bonded", bonded);
        print_connects("BLE with no address (a 5 s scan, bonded)", scanned);
        print_connects("TCP", tcp);
        ble::QtEventThread::shutdown_if_started();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_ble_link: %s\n", e.what());
        ble::QtEventThread::shutdown_if_started();
        return 1;
    }
    return 0;
}
