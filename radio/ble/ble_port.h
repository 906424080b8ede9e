// Bluetooth LE to a MeshCore companion radio over the Nordic UART service: finding radios,
// pairing and one connection that moves whole frames (one frame per write with response, one
// per notification). No Qt in this header: the radio client uses it as it uses a socket.
//
// Threads. The work runs on the Bluetooth thread (QtEventThread). scan_ble_radios() blocks its
// caller (never call it on the Bluetooth thread). BlePort::open(), write() and close() may be
// called from any other thread; every callback in BlePort::Events runs on the Bluetooth thread
// and must only hand its data over (post it), never block. After close() has returned no
// callback runs any more. The PIN prompt runs on a short thread of its own and may block until
// the operator answers.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

namespace velkor::ble {

using Bytes = std::vector<std::uint8_t>;

inline constexpr const char* NUS_SERVICE = "6e400001-b5a3-f393-e0a9-e50e24dcca9e";
inline constexpr const char* NUS_RX = "6e400002-b5a3-f393-e0a9-e50e24dcca9e";  // the client writes
inline constexpr const char* NUS_TX = "6e400003-b5a3-f393-e0a9-e50e24dcca9e";  // the radio notifies
inline constexpr std::size_t MAX_WRITE = 176;

struct BleRadio {
    std::string name;
    std::string address;  // "AA:BB:CC:DD:EE:FF"
    int rssi = 0;
};

// The radio as the "[MESHRX]" lines and the errors name it: "NAME (AA:BB:...)".
inline std::string who(const BleRadio& r) {
    return (r.name.empty() ? std::string("the radio") : r.name) + " (" + r.address + ")";
}

// Asks the operator for the radio's PIN; nothing when the operator declines. The PIN goes to
// the system's pairing and nowhere else. `withdrawn` is stopped (from another thread) when the
// pairing no longer wants the answer (it was cancelled, by us or by the system): a prompt that
// can, then closes its question and returns nothing.
using PinPrompt = std::function<std::optional<std::string>(const BleRadio& radio, std::stop_token withdrawn)>;

struct BleOptions {
    std::chrono::milliseconds scan_time{5000};
    // Connecting and reading the radio's services, after the scan and the pairing.
    std::chrono::milliseconds connect_time{15000};
    PinPrompt ask_pin;
    // One "[MESHRX]" line per step; called on the Bluetooth thread.
    std::function<void(const std::string&)> log;
};

// Why a Bluetooth LE connection could not be made. `final` failures are not mended by trying
// again at once (no adapter, no radio, pairing refused, several radios to choose from).
class BleError : public std::runtime_error {
public:
    enum class Kind {
        AdapterMissing,
        AdapterOff,
        NotFound,
        SeveralFound,
        PairingRefused,
        WrongPin,
        PairingCancelled,
        AgentRefused,  // the system would not take our PIN agent
        ConnectFailed,
        TimedOut,
        Dropped
    };
    BleError(Kind kind, const std::string& text, std::vector<BleRadio> found = {})
        : std::runtime_error(text), kind_(kind), found_(std::move(found)) {}
    Kind kind() const { return kind_; }
    bool final() const {
        return kind_ != Kind::ConnectFailed && kind_ != Kind::TimedOut && kind_ != Kind::Dropped;
    }
    // SeveralFound: the radios to choose from.
    const std::vector<BleRadio>& found() const { return found_; }

private:
    Kind kind_;
    std::vector<BleRadio> found_;
};

// Scans for radios that advertise the Nordic UART service. Throws BleError for a missing or
// switched-off adapter.
std::vector<BleRadio> scan_ble_radios(const BleOptions& options);

class BlePort {
public:
    struct Events {
        // The connection is up (error empty) or could not be made.
        std::function<void(std::exception_ptr error)> opened;
        std::function<void(Bytes frame)> frame;
        // The connection went away after it was up ("ble_disconnect": the radio or the
        // system ended it).
        std::function<void(std::string reason)> closed;
    };
    using WriteDone = std::function<void(std::string error)>;  // empty: written

    // Starts connecting to `address`, or to the one radio a scan finds when it is empty.
    static std::shared_ptr<BlePort> open(std::string address, BleOptions options, Events events);

    virtual ~BlePort() = default;
    // One frame, one write with response; `done` runs on the Bluetooth thread.
    virtual void write(Bytes frame, WriteDone done) = 0;
    // Disconnects; no callback runs after it returns.
    virtual void close() = 0;
    // The address of the radio being connected to, once it is known (after the scan when none
    // was given); empty before.
    virtual std::string radio_address() const = 0;
};

}  // namespace velkor::ble
