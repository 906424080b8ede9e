// The CW net link as the radio connection drives it: a NetLink that can also be started,
// pinged and renamed, with its channel as the status line shows it. The real one wraps
// VelkorTransport; tests may give their own.
//
// Threads: start(), ping(), set_name() and stop() block and run on the connection's worker
// threads; the rest is called on the window thread and never blocks. The callbacks run on the
// link's loop thread (or the worker that runs start/ping/set_name for on_diag).
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/engine/net_link.h"
#include "app/settings/link_choice.h"
#include "radio/ble/ble_port.h"
#include "radio/net_message.h"

namespace velkor {

struct LinkParams {
    LinkChoice link = LinkChoice::MeshCoreWifi;
    std::string channel_name;
    std::string tcp_host;  // WiFi: host and port text
    std::string tcp_port;
    std::string port;         // USB: the serial port
    std::string ble_address;  // BLE: the radio's address; empty: the one a scan finds
    // BLE: asks the operator for the radio's PIN when the system holds no bond (on a short
    // thread of the pairing's own; may block until answered).
    ble::PinPrompt ask_pin;
    bool raw_debug = false;
};

// How long a Bluetooth LE connect may take: a scan, the operator typing the PIN, the pairing
// and the connection itself.
inline constexpr double BLE_CONNECT_SECS = 90;

// Why start() failed, where the connection acts on the kind. Anything else start() throws is a
// failure that a later try may mend.
//
// A Bluetooth scan found several radios and none was named: the operator chooses one.
class SeveralRadiosFound : public std::runtime_error {
public:
    SeveralRadiosFound(const std::string& text, std::vector<ble::BleRadio> found)
        : std::runtime_error(text), found_(std::move(found)) {}
    const std::vector<ble::BleRadio>& found() const { return found_; }

private:
    std::vector<ble::BleRadio> found_;
};

// A failure that stays until the operator acts (no Bluetooth adapter, pairing refused, a wrong
// PIN): trying again by itself would not mend it.
class OperatorLinkError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class RadioLink : public NetLink {
public:
    // Throws an exception whose what() is the operator's text: SeveralRadiosFound or
    // OperatorLinkError where those apply.
    virtual void start() = 0;
    virtual bool ping() = 0;
    virtual std::pair<bool, std::string> set_name(const std::string& name) = 0;
    // The channel asked for (the Channel field at CONNECT, trimmed; may be empty).
    virtual std::string channel_name() const = 0;
    // The channel in use: its name, or "slot N" for a slot without one.
    virtual std::string channel_label() const = 0;
    // Why the channel in use is not the one asked for (empty when it is): the link fell back.
    virtual std::string channel_problem() const = 0;
    // Bluetooth LE: the address of the radio a scan found when none was given; empty otherwise.
    virtual std::string found_address() const { return {}; }
};

// Rethrows a failure of the radio client as the link's own kind where there is one
// (SeveralRadiosFound, OperatorLinkError), any other failure as it is. A RadioLink's start()
// passes its failures through here.
[[noreturn]] void rethrow_as_link_error(std::exception_ptr error);

using LinkFactory = std::function<std::shared_ptr<RadioLink>(const LinkParams&, NetLinkCallbacks)>;

// The real link: VelkorTransport.
std::shared_ptr<RadioLink> make_velkor_link(const LinkParams& params, NetLinkCallbacks callbacks);

// The Link row's address as link parameters: WiFi "host[:port]" (DEFAULT_TCP_PORT when it is missing
// or empty); for USB the serial port whole, for BLE the radio's address whole (its colons are
// not a port).
LinkParams link_params_from(const std::string& address, LinkChoice link, const std::string& channel);

}  // namespace velkor
