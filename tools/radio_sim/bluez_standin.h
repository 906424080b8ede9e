// A stand-in for the Bluetooth daemon (BlueZ) on a private D-Bus, so that the Bluetooth LE
// link is tested as a user meets it: one adapter, and for each radio marked `ble` a device
// "MeshCore-<name>" that advertises the Nordic UART service and that the adapter lists only
// after a scan, its GATT service, the two characteristics and the notify characteristic's
// configuration descriptor. Writes feed the radio's frame input; its answers and pushes go out
// as value changes of the notify characteristic. Pairing asks the registered agent for the
// passkey and compares it with the radio's PIN.
//
// It uses its own connection to the bus given (never the process's system bus) and runs on
// the Bluetooth thread (QtEventThread). Threads: construction, factory() and the destructor on
// any thread but that one; the endpoints follow BleEndpoint's rules.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "tools/radio_sim/radio_node.h"

namespace velkor::radiosim {

struct StandInOptions {
    std::string bus_address;  // "unix:path=/tmp/.../bus"
    enum class Adapter { On, Off, Missing } adapter = Adapter::On;
};

class BluezStandIn {
public:
    // Connects to the bus and takes the name org.bluez. Throws std::runtime_error when it cannot.
    explicit BluezStandIn(StandInOptions options);
    ~BluezStandIn();
    BluezStandIn(const BluezStandIn&) = delete;
    BluezStandIn& operator=(const BluezStandIn&) = delete;

    // Adds one device per radio built with it.
    BleEndpointFactory factory();

    class Bus;

private:
    Bus* bus_ = nullptr;  // lives on the Bluetooth thread
};

}  // namespace velkor::radiosim
