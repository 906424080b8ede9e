// The sync module's radio transport: a MeshCore companion radio over WiFi/TCP, USB serial or
// Bluetooth LE. It connects, reads the radio's 40-slot channel table, finds its channel by
// name, sends lines on that channel through a paced queue and passes on the sync lines it
// hears in the radio's receive-log events.
//
// Threads:
//  - The loop thread (one per transport, started by start()) runs an Asio event loop that owns
//    the radio connection: the connect procedure, every radio command, every radio event
//    handler (on_rxlog and the routing capture) and the send worker run there.
//  - start() runs on the caller's thread and waits for the connect procedure (at most
//    connect_timeout seconds); stop() and the destructor run on any thread but the loop thread.
//    stop() may run while start() waits on another thread: start() then gives up at once.
//  - send() and offer() may be called from any thread: they hand the line to the loop thread.
//  - channel() may change on the caller's thread of start() (a subclass's fallback) while the
//    send worker reads it: it is atomic. channel_problem() and channels() are written before
//    start() returns and only read afterwards.
// A subclass that replaces on_rxlog must call stop() in its own destructor, so that no event
// reaches a half-destroyed object.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/value.h"
#include "radio/meshcore/companion_client.h"
#include "sync/meshcore/route_capture.h"
#include "sync/radio_features.h"
#include "sync/send_result.h"
#include "sync/transport.h"

namespace velkor {

struct MeshCoreParams {
    int channel = 0;                     // slot that sends go to
    std::optional<std::string> port;     // serial port (COM5, /dev/ttyUSB0)
    std::optional<std::string> address;  // Bluetooth LE address
    unsigned baudrate = 115200;
    double connect_timeout = 20;  // seconds start() waits
    std::string channel_name;     // trimmed
    std::string tcp_host;         // trimmed; non-empty selects TCP
    Value tcp_port;               // none, a number or a text; see normalise_tcp_port
    std::optional<std::string> route_log_path;
    // Bluetooth LE only: asks the operator for the radio's PIN when the system holds no bond
    // (called on a short thread of its own; the PIN is not kept).
    ble::PinPrompt ask_pin;
};

// The companion radio's WiFi/TCP port when none is given.
inline constexpr int DEFAULT_TCP_PORT = 5000;

// None, an empty text, 0 or a text that does not read as a whole number give DEFAULT_TCP_PORT.
int normalise_tcp_port(const Value& v);

class MeshCoreTransport : public Transport, public RadioFeatures {
public:
    using ChannelList = RadioFeatures::ChannelList;

    explicit MeshCoreTransport(MeshCoreParams params = {});
    ~MeshCoreTransport() override;

    // Connects; returns when the transport is ready. Blocks for at most connect_timeout
    // seconds; throws meshcore::RadioError with "radio did not connect within %ds", "radio did
    // not respond to connect", "radio did not respond to connect-reconnect", or the failure
    // that ended the connect procedure. When the last attempt found the radio unreachable (its
    // host name does not resolve, nothing listens at its address) that is said instead of "did
    // not respond". Call it once.
    void start() override;
    // Queues one line for the slot in channel(); never waits for the radio. Dropped without a
    // word while there is no connection.
    void send(const std::string& text) override;
    // The same, and `done` is told what became of the line: on the loop thread once the radio
    // answered (or the line was dropped there), or at once on the caller's thread when the line
    // cannot be queued. Lines still queued when the transport stops are never reported.
    void send(const std::string& text, SendDone done);
    // Queues the line like send() while the radio is connected and its send queue is up; false
    // (nothing queued) before the connect finished, after the link dropped and after stop().
    bool offer(const std::string& text) override;
    // Disconnects, stops the loop and waits for the loop thread, each for at most 5 seconds. A
    // start() waiting on another thread ends with "connect cancelled".
    void stop() override;
    // stop() has been called: work that waits on the loop for this transport should end.
    bool stop_requested() const { return stop_requested_; }

    int channel() const { return channel_; }
    const std::string& channel_name() const { return channel_name_; }
    const std::optional<std::string>& port() const { return port_; }
    const std::optional<std::string>& address() const { return address_; }
    unsigned baudrate() const { return baudrate_; }
    double connect_timeout() const { return connect_timeout_; }
    const std::string& tcp_host() const { return tcp_host_; }
    int tcp_port() const { return tcp_port_; }
    const std::string& channel_problem() const { return channel_problem_; }
    const ChannelList& channels() const override { return channels_; }
    // The Bluetooth address of the radio a scan found when none was given (after start()).
    const std::string& found_address() const { return found_address_; }

    // The routing capture's switches (also reached through a gateway, see RadioFeatures).
    void route_resume() override { capture_.resume(); }
    void route_pause() override { capture_.pause(); }
    bool route_capturing() const override { return capture_.capturing(); }

protected:
    // The receive-log handler, on the loop thread. This one passes on sync lines.
    virtual void on_rxlog(const meshcore::Event& event);

    // The radio connection (nullptr until an open attempt succeeded).
    std::shared_ptr<meshcore::CompanionClient> connection() const;
    // The event loop's executor; only meaningful when has_loop().
    asio::any_io_executor loop_executor() const;
    bool has_loop() const { return ctx_ != nullptr; }
    bool loop_running() const { return loop_running_; }
    const RouteCapture& capture() const { return capture_; }

    void set_channel(int slot) { channel_ = slot; }
    void set_channel_problem(std::string p) { channel_problem_ = std::move(p); }

    // The payload of a receive-log event, an empty record when it has none.
    static Value rxlog_payload(const meshcore::Event& event);

private:
    void run();
    void finish_connect(std::exception_ptr error);
    asio::awaitable<void> connect();
    asio::awaitable<std::shared_ptr<meshcore::CompanionClient>> open_once();
    void install_debug_extras(meshcore::CompanionClient& c);
    asio::awaitable<void> scan_channels(meshcore::CompanionClient& c);
    void resolve_channel();
    asio::awaitable<void> tx_worker(std::shared_ptr<meshcore::CompanionClient> c);
    void safe_disconnect();
    void set_connection(std::shared_ptr<meshcore::CompanionClient> c);

    // Parameters, fixed at construction.
    std::optional<std::string> port_;
    std::optional<std::string> address_;
    ble::PinPrompt ask_pin_;
    // The last open attempt failed in a way another attempt does not mend (loop thread).
    std::exception_ptr final_failure_;
    // The last open attempt found the radio unreachable, in the operator's words; "" when it
    // failed otherwise (loop thread).
    std::string unreachable_;
    unsigned baudrate_;
    double connect_timeout_;
    std::string channel_name_;
    std::string tcp_host_;
    int tcp_port_;

    // Written by the connect procedure before the ready signal, read after it.
    std::atomic<int> channel_;
    std::string channel_problem_;
    ChannelList channels_;
    std::string found_address_;
    RouteCapture capture_;

    // Run state. ctx_ is made by start() and lives as long as the transport; life_mu_ keeps
    // stop() from reading it while start() makes it.
    std::mutex life_mu_;
    std::atomic<bool> stop_requested_{false};
    std::unique_ptr<asio::io_context> ctx_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::thread thread_;
    std::promise<void> thread_done_;
    std::shared_future<void> thread_done_f_;
    std::atomic<bool> loop_running_{false};
    std::atomic<bool> loop_closed_{false};
    std::atomic<bool> accepting_{false};  // connected with the send queue up
    mutable std::mutex conn_mu_;
    std::shared_ptr<meshcore::CompanionClient> conn_;

    // The ready signal and what goes with it, under ready_mu_.
    std::mutex ready_mu_;
    std::condition_variable ready_cv_;
    bool ready_ = false;
    bool abandoned_ = false;  // start() gave up waiting
    std::exception_ptr connect_error_;

    // Loop thread only.
    std::deque<std::pair<std::string, SendDone>> tx_queue_;
    bool tx_ready_ = false;
    std::unique_ptr<asio::steady_timer> tx_wake_;
};

}  // namespace velkor
