// The CW net link as the radio connection drives it: a NetLink that can also be started,
// pinged and renamed, with its channel as the status line shows it. The real one wraps
// VelkorTransport; tests may give their own.
//
// Threads: start(), ping(), set_name() and stop() block and run on the connection's worker
// threads; the rest is called on the window thread and never blocks. The callbacks run on the
// link's loop thread (or the worker that runs start/ping/set_name for on_diag).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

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

struct LinkCallbacks {
    std::function<void(const NetMessage& message)> on_message;
    std::function<void(const std::string& line)> on_diag;
    std::function<void(const std::string& reason)> on_lost;
    std::function<void(const OwnCopy& copy)> on_own_copy;
    // The radio fell silent (false) or is heard again (true).
    std::function<void(bool answering)> on_answering;
};

class RadioLink : public NetLink {
public:
    // Throws an exception whose what() is the operator's text.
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

using LinkFactory = std::function<std::shared_ptr<RadioLink>(const LinkParams&, LinkCallbacks)>;

// The real link: VelkorTransport.
std::shared_ptr<RadioLink> make_velkor_link(const LinkParams& params, LinkCallbacks callbacks);

// The Link row's address as link parameters: WiFi "host[:port]" (DEFAULT_TCP_PORT when it is missing
// or empty); for USB the serial port whole, for BLE the radio's address whole (its colons are
// not a port).
LinkParams link_params_from(const std::string& address, LinkChoice link, const std::string& channel);

}  // namespace velkor
