// The optional control TCP port: each connected client sends command lines
// and receives their answers plus every log line of the simulator. Runs on
// the simulator's io_context thread only; nothing in it blocks.
#pragma once

#include <asio.hpp>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace velkor::radiosim {

class ControlServer {
public:
    // Runs a command line and returns its answer lines (io thread).
    using Runner = std::function<std::vector<std::string>(const std::string& line)>;

    ControlServer(asio::io_context& io, const std::string& bind, int port, Runner run);
    ~ControlServer();

    int port() const { return port_; }
    // Sends a line to every connected control client.
    void broadcast(const std::string& line);
    void stop();

private:
    struct Client {
        explicit Client(asio::ip::tcp::socket s) : socket(std::move(s)) {}
        asio::ip::tcp::socket socket;
        std::list<std::string> out;
        bool writing = false;
        bool closed = false;
    };
    asio::awaitable<void> accept_loop();
    asio::awaitable<void> serve(std::shared_ptr<Client> c);
    void send(const std::shared_ptr<Client>& c, std::string line);
    void write_next(std::shared_ptr<Client> c);
    void close(const std::shared_ptr<Client>& c);

    asio::io_context& io_;
    asio::ip::tcp::acceptor acceptor_;
    int port_ = 0;
    Runner run_;
    std::vector<std::shared_ptr<Client>> clients_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velkor::radiosim
