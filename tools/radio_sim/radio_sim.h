// The simulated companion radios, ready to run inside a test or behind the
// velkor-radio-sim command: several radios on one simulated mesh, each on its
// own TCP port and/or pseudo-terminal, driven by control command lines.
//
//   velkor::radiosim::SimConfig cfg;  // or parse_config_json / parse_radio_def
//   velkor::radiosim::RadioSim sim(cfg);
//   sim.start();                      // binds, opens terminals, starts the io thread
//   int port = sim.tcp_port("A");
//   sim.command("inject Public W1AW hello");
//   sim.stop();
//
// Every public member may be called from any thread except the log sink,
// which runs on the simulator's own thread.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tools/radio_sim/radio_node.h"
#include "tools/radio_sim/sim_config.h"

namespace velkor::radiosim {

class SimCore;
class ControlServer;

struct RadioSnapshot {
    std::string name;
    int battery_mv = 0;
    std::uint32_t clock = 0;
    std::size_t queued = 0;
    std::uint8_t app_target_ver = 0;
    std::vector<std::pair<std::string, Secret>> channels;  // every slot, empty name when unconfigured
    bool tcp_client = false;
    bool pty_open = false;
};

class RadioSim {
public:
    explicit RadioSim(SimConfig cfg);
    ~RadioSim();
    RadioSim(const RadioSim&) = delete;
    RadioSim& operator=(const RadioSim&) = delete;

    // Checks the configuration, opens every listener and terminal and starts
    // the io thread. Throws std::invalid_argument for a bad configuration and
    // std::system_error when a port or terminal cannot be opened.
    void start();
    // Closes everything and joins the io thread; also done by the destructor.
    void stop();
    bool running() const { return thread_.joinable(); }

    // Actual ports (useful with port 0) and terminal paths; -1 / "" when none.
    int tcp_port(const std::string& radio_id) const;
    std::string pty_path(const std::string& radio_id) const;
    int control_port() const;
    // The Bluetooth address of a radio served over Bluetooth LE; "" when none.
    std::string ble_address(const std::string& radio_id) const;

    // Runs one control command line (see control_help()) and returns its
    // answer lines; the last is "ok", "ok: ..." or "error: ...".
    std::vector<std::string> command(const std::string& line);
    // The same, throwing std::runtime_error with the error line when the
    // command fails.
    void must(const std::string& line);

    // Shortcuts for the common control commands.
    void inject(const std::string& channel, const std::string& station, const std::string& text,
                std::uint32_t timestamp = 0);
    void mute(const std::string& radio_id, bool on);
    void delay(const std::string& radio_id, int ms);
    void slow_flash(const std::string& radio_id, int ms);
    void drop(const std::string& radio_id);
    void garbage(const std::string& radio_id, const std::string& hex = "");
    void refuse_rename(const std::string& radio_id, std::optional<int> err_code);

    RadioSnapshot snapshot(const std::string& radio_id);

    // Log lines: every frame received from a client, client connections, the air,
    // and (with trace on) every frame sent. Kept in memory and passed to the
    // sink, if one is set (before start), on the io thread.
    void set_log_sink(std::function<void(const std::string&)> sink);
    std::vector<std::string> log_lines() const;
    std::size_t log_size() const;
    // Waits until a log line at index >= from contains needle; returns its
    // index, or nothing after the timeout.
    std::optional<std::size_t> wait_for_log(std::string_view needle, std::chrono::milliseconds timeout,
                                            std::size_t from = 0) const;

    // Serves the radios marked `ble` (set before start; the bus stand-in gives one).
    void set_ble_factory(BleEndpointFactory factory) { ble_factory_ = std::move(factory); }

    // Called (on the io thread) when a control client types "quit".
    void set_quit_handler(std::function<void()> on_quit) { on_quit_ = std::move(on_quit); }

private:
    template <class F>
    auto on_io(F&& f) -> decltype(f());
    void add_log(const std::string& line);

    SimConfig cfg_;
    asio::io_context io_;
    std::unique_ptr<SimCore> core_;
    std::unique_ptr<ControlServer> control_;
    std::thread thread_;
    std::function<void(const std::string&)> sink_;
    std::function<void()> on_quit_;
    BleEndpointFactory ble_factory_;
    mutable std::mutex log_mutex_;
    mutable std::condition_variable log_cv_;
    std::vector<std::string> log_;
};

}  // namespace velkor::radiosim
