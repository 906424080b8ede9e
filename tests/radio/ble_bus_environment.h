// One private D-Bus for a whole test program that uses Bluetooth LE: Qt keeps its system-bus
// connection for good, so the bus is started before anything opens the system bus and stopped
// after Qt has let go of it. A program registers it once:
//   const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new BleBusEnvironment);
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "radio/ble/qt_event_thread.h"
#include "tests/radio/ble_bus.h"

namespace velkor::test {

class BleBusEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        bus_.emplace();
        current() = &*bus_;
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_->address().c_str(), 1);
        ::setenv("BLUETOOTH_FORCE_DBUS_LE_VERSION", "5.66", 1);
    }
    void TearDown() override {
        ble::QtEventThread::shutdown_if_started();
        current() = nullptr;
        bus_.reset();
    }
    // The bus while the program's tests run.
    static PrivateBus* bus() { return current(); }

private:
    static PrivateBus*& current() {
        static PrivateBus* bus = nullptr;
        return bus;
    }
    std::optional<PrivateBus> bus_;
};

}  // namespace velkor::test
