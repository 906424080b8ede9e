// The system's side of a radio's bond. On Linux the Bluetooth daemon asks a pairing agent for
// the passkey, and Qt supplies none: we register our own agent over D-Bus for the time of one
// pairing and ask the operator through the PIN prompt. On Windows the system's own pairing
// dialog asks when the radio wants it, so there is nothing to do here.
//
// Threads: every function on the Bluetooth thread; `done` runs there too. The PIN prompt runs
// on a short thread of its own.
#pragma once

#include <QString>
#include <exception>
#include <functional>
#include <optional>

#include "radio/ble/ble_port.h"

namespace velkor::ble {

// The device's name when the daemon lists it already (Qt connects only to a listed one);
// nothing when it does not.
std::optional<QString> system_device_name(const QString& address);
// The system holds a bond with the device.
bool system_paired(const QString& address);
// Ends a pairing under way: the system's pairing is cancelled, our agent goes and its question
// is withdrawn; `done` is not called any more. Nothing once the pairing has ended.
using PairingCancel = std::function<void()>;

// Pairs with the device, asking `ask` for the PIN. `done` gets nothing on success or a BleError.
// One pairing at a time: a new one ends the one still under way (the system keeps one agent for
// each program, and a question must never reach another pairing's agent).
PairingCancel system_pair(const BleRadio& radio, PinPrompt ask, std::function<void(std::exception_ptr)> done);

}  // namespace velkor::ble
