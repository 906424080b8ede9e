// Connections to a device that are still being ended, so that a new one to the same device
// waits for them. The system holds one connection per device: a connect made while an earlier
// disconnect is still on its way is answered "connected" on the old connection, which that
// disconnect then ends (seen as a reconnect right after DISCONNECT failing once and being tried
// again two seconds later).
//
// Threads: the Bluetooth thread only.
#pragma once

#include <QString>
#include <functional>
#include <map>
#include <vector>

class QLowEnergyController;

namespace velkor::ble {

class ControllerClosing {
public:
    // How long a disconnect is waited for before the connection is taken as ended.
    static constexpr int WAIT_MS = 3000;

    static ControllerClosing& instance();

    // Disconnects `controller` (its own signals already cut) and deletes it once the device
    // reports the disconnect, or after WAIT_MS.
    void close(const QString& address, QLowEnergyController* controller);
    // Runs `then` once no connection to `address` is being ended: at once when none is. True
    // when it runs at once.
    bool when_clear(const QString& address, std::function<void()> then);

private:
    void ended(const QString& address, QLowEnergyController* controller);

    std::map<QString, std::vector<QLowEnergyController*>> closing_;
    std::map<QString, std::vector<std::function<void()>>> waiting_;
};

}  // namespace velkor::ble
