// Byte links to a companion radio: TCP, serial port and Bluetooth LE.
// A link moves whole companion frames: it adds and strips the transport
// framing. All operations run on the owner's Asio loop thread (the Bluetooth
// link hands its work to the Bluetooth thread and takes the results back there).
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "radio/ble/ble_port.h"
#include "radio/meshcore/byte_io.h"

namespace velkor::meshcore {

// A failure to open or use a radio link, with a message for people.
class RadioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A failure that trying again at once does not mend: no Bluetooth adapter, no
// radio in range, pairing refused or a wrong PIN, several radios to choose from.
class FinalRadioError : public RadioError {
public:
    using RadioError::RadioError;
};

// A failure that stays until the operator acts, so that trying again later does not mend it
// either: no Bluetooth adapter, pairing refused or cancelled, a wrong PIN. (A radio out of
// range or rebooting, or an adapter switched off for a while, may be back at the next try.)
class OperatorRadioError : public FinalRadioError {
public:
    using FinalRadioError::FinalRadioError;
};

// The radio cannot be reached for a reason the operator can act on, said plainly: its host name
// does not resolve, or nothing is listening at its address. Another attempt may still mend it
// (a radio that is starting up).
class UnreachableError : public RadioError {
public:
    using RadioError::RadioError;
};

// A Bluetooth scan found several radios and none was named: the caller lets the operator
// choose one and connects to its address.
class SeveralRadiosError : public FinalRadioError {
public:
    SeveralRadiosError(const std::string& text, std::vector<ble::BleRadio> found)
        : FinalRadioError(text), found_(std::move(found)) {}
    const std::vector<ble::BleRadio>& found() const { return found_; }

private:
    std::vector<ble::BleRadio> found_;
};

class Link {
public:
    virtual ~Link() = default;

    // Waits for the next complete frames (at least one). Throws
    // std::system_error when the link fails or closes (asio::error::eof for an
    // orderly close by the other side).
    virtual asio::awaitable<std::vector<ByteVec>> read_frames() = 0;
    // Writes one frame with its framing. Throws std::system_error on failure.
    virtual asio::awaitable<void> write_frame(ByteSpan frame) = 0;
    // Closes the link; pending reads and writes end with an error. Idempotent.
    virtual void close() = 0;
    virtual bool is_open() const = 0;

    // "tcp", "serial" or "ble": the prefix of disconnect reasons.
    virtual const char* kind() const = 0;
    // Bytes skipped and bad headers seen while looking for frames.
    virtual std::uint64_t garbage_bytes() const { return 0; }
    // The radio's address where the link found it itself (a Bluetooth scan); empty otherwise.
    virtual std::string found_address() const { return {}; }
};

struct SerialOptions {
    unsigned baudrate = 115200;
    bool dtr = true;   // asserted by default (native-USB boards need it)
    bool rts = false;  // de-asserted by default (it resets some ESP32 boards)
};

// Opens a TCP connection with TCP_NODELAY. Throws UnreachableError when the
// host name does not resolve ("the host name 'H' does not resolve (...)") or
// the connection is refused ("nothing is listening at H:P"), RadioError when
// it fails otherwise or is not made within the time-out.
asio::awaitable<std::unique_ptr<Link>> open_tcp_link(std::string host, std::uint16_t port,
                                                     std::chrono::milliseconds timeout);

// Opens a serial port (or pseudo-terminal) raw, 8N1, at the given speed, and
// sets DTR and RTS. Throws RadioError when the port cannot be opened.
asio::awaitable<std::unique_ptr<Link>> open_serial_link(std::string port_name, SerialOptions options);

// Connects to a radio over Bluetooth LE (the Nordic UART service): to the
// address, or to the one radio a scan finds when it is empty; pairs first when
// the system holds no bond, asking options.ask_pin. Throws FinalRadioError or
// RadioError with a text for people.
asio::awaitable<std::unique_ptr<Link>> open_ble_link(std::string address, ble::BleOptions options);

// The radio error that a Bluetooth failure is reported as: SeveralRadiosError for several
// radios found, OperatorRadioError for what only the operator mends, FinalRadioError for the
// rest of the failures that trying again at once does not mend, RadioError otherwise.
std::exception_ptr radio_error_of(const ble::BleError& error);

}  // namespace velkor::meshcore
