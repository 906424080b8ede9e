/*
 * Binds port 0 so the system picks a free loopback port, then closes it and returns its number.
 */
#include "tests/radio/link_sim.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

namespace velkor::test {

int closed_port() {
    asio::io_context io;
    asio::ip::tcp::acceptor a(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    int port = a.local_endpoint().port();
    a.close();
    return port;
}

}  // namespace velkor::test
