// The developer tool's radio commands:
//   --radio PORT [CHANNEL ["listen"]]   the radio test: pings (or listens only) and prints
//                                       every line heard
// PORT "ble:ADDRESS" reaches a radio over Bluetooth LE; "ble:" scans, takes the one radio found
// or lists several and asks for one. The PIN is --pin's, or asked for on the console.
//   --bridge PORT CHANNEL BUSFILE       the radio bridge: lines appended to the bus go out
//                                       on the radio, lines heard on the radio are appended
//                                       to the bus
// Both run until the console interrupt (Ctrl-C), then stop the radio and end with status 0.
//
// Threads: the command runs on the caller's thread; the radio's receive callback runs on
// the transport's thread. Console output from both goes through one lock, a line at a time,
// flushed at once.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "radio/ble/ble_port.h"
#include "sync/transport.h"

namespace velkor {

// Makes the radio transport for a serial port and channel slot (not started).
using RadioFactory = std::function<std::unique_ptr<Transport>(const std::string& port, int channel)>;

// Makes the radio transport for a Bluetooth LE address (not started); `ask_pin` gives the PIN.
using BleRadioFactory = std::function<std::unique_ptr<Transport>(const std::string& address, int channel,
                                                                 ble::PinPrompt ask_pin)>;

struct RadioCommandParts {
    RadioFactory make_radio;         // default: the MeshCore transport on the port
    BleRadioFactory make_ble_radio;  // default: the MeshCore transport over Bluetooth LE
    // The radios a Bluetooth LE scan finds (default: scan_ble_radios); throws ble::BleError.
    std::function<std::vector<ble::BleRadio>()> scan;
    std::optional<std::string> pin;  // --pin; none: asked on the console
    // One answer typed on the console (default: a line of standard input).
    std::function<std::optional<std::string>()> read_answer;
    std::function<bool()> interrupted;  // default: the console interrupt
    // Called as a command starts, before it connects: routes Ctrl-C to `interrupted`. Only
    // these two commands take Ctrl-C over; every other command ends on it as any console
    // program does. Default: ConsoleInterrupt::install.
    std::function<void()> watch_interrupt;
    double ping_interval = 5.0;  // seconds between radio test pings
    double bus_poll = 0.2;       // seconds between the bridge's looks at the bus
};

// The parts the tool runs with: the MeshCore radio transport and the console interrupt.
RadioCommandParts default_radio_parts();

// Slots in the radio's channel table: 0 to 39 on current companion firmware (small or older
// boards have only 8, and say so when the transport connects).
inline constexpr int CHANNEL_SLOTS = 40;

// A CHANNEL operand as a whole number; none when it is not one.
std::optional<int> read_channel(const std::string& text);

// What is wrong with a CHANNEL operand, as one line for the operator; empty when it names a
// slot of the channel table.
std::string channel_problem(const std::string& text);

// `args` are the operands after the command word (the radio test needs PORT, the bridge
// PORT, CHANNEL and BUSFILE). Exit status: 0 after an interrupt or a failed connection; 2 for
// a CHANNEL that is not a slot of the channel table; 1 when the bridge cannot create its bus
// file.
int run_radio_test(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   const RadioCommandParts& parts);
int run_bridge(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               const RadioCommandParts& parts);

}  // namespace velkor
