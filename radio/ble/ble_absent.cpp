// Bluetooth LE in a build without it (MinGW cannot build Qt's Windows Bluetooth backend): every
// attempt fails at once with a final error that says so, instead of a connect that times out.
#include "radio/ble/ble_port.h"

namespace velkor::ble {

namespace {

BleError no_bluetooth() {
    return BleError(BleError::Kind::AdapterMissing, "this build has no Bluetooth (use MeshCore WiFi or USB)");
}

}  // namespace

std::vector<BleRadio> scan_ble_radios(const BleOptions&) {
    throw no_bluetooth();
}

std::shared_ptr<BlePort> BlePort::open(std::string, BleOptions, Events) {
    throw no_bluetooth();
}

}  // namespace velkor::ble
