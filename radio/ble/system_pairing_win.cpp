#include "radio/ble/system_pairing.h"

namespace velkor::ble {

// Windows lists every device it can reach and pairs through its own dialog when the radio's
// characteristics ask for it.
std::optional<QString> system_device_name(const QString&) {
    return QString();
}

bool system_paired(const QString&) {
    return true;
}

PairingCancel system_pair(const BleRadio&, PinPrompt, std::function<void(std::exception_ptr)> done) {
    done(nullptr);
    return [] {};
}

}  // namespace velkor::ble
