// UDPBroadcastTransport: sync lines as UDP datagrams broadcast to every station of the local
// IPv4 network; every station sends and listens on one shared port and hears its own lines too.
//
// Threads: send() runs on the caller's thread (any thread; a short lock keeps the send socket
// and the resolved destination whole against stop()). The receive thread, started by start(),
// owns the receive socket and calls the receive callback. stop() may be called from any thread
// but the receive thread. last_error() may be read from any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "sync/transport.h"

namespace velkor {

class UDPBroadcastTransport : public Transport {
public:
    static constexpr int DEFAULT_PORT = 4000;
    static constexpr std::string_view DEFAULT_ADDRESS = "255.255.255.255";
    static constexpr char SEP = '\x1f';
    // The most a receiver reads of one datagram: tag, separator, line and line feed must fit.
    static constexpr std::size_t MAX_DATAGRAM = 4096;
    static constexpr double RECEIVE_TIMEOUT = 0.5;

    // A port of 0 gives DEFAULT_PORT, a negative one throws std::invalid_argument; a blank
    // address gives the limited broadcast address, any other text is an IPv4 address or a host
    // name (resolved to IPv4 by the first send); the tag is trimmed (blank: none).
    explicit UDPBroadcastTransport(int port = DEFAULT_PORT, std::string_view address = {},
                                   std::string_view tag = {});
    ~UDPBroadcastTransport() override;

    // The port of a text argument: its whole-number value, DEFAULT_PORT when it is empty,
    // zero or not a whole number.
    static int port_from_text(std::string_view text);

    // Opens both sockets and starts the receive thread. Throws std::system_error when a socket
    // cannot be opened or bound, std::logic_error when started before.
    void start() override;
    // One datagram to (address, port). Before start: nothing. A failure (a name that does not
    // resolve, a refused send) goes to last_error() and the debug log; a later good send
    // clears last_error().
    void send(const std::string& text) override;
    // Ends the receive thread (at once; at the latest after one receive time-out) and closes
    // both sockets.
    void stop() override;

    int port() const { return port_; }
    const std::string& address() const { return address_; }
    const std::string& tag() const { return tag_; }
    std::string last_error() const;

private:
    struct Sockets;
    void handle_datagram(std::string_view bytes);

    int port_;
    std::string address_;
    std::string tag_;
    std::unique_ptr<Sockets> sockets_;
};

}  // namespace velkor
