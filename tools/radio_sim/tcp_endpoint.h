// The TCP side of one simulated radio: a listening socket that serves one
// client at a time, the newest connection closing the one before it, as WiFi
// companion firmware does. Runs on the simulator's io_context thread.
#pragma once

#include <asio.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "radio/meshcore/byte_io.h"
#include "radio/meshcore/frame_codec.h"

namespace velkor::radiosim {

class TcpEndpoint {
public:
    using FrameHandler = std::function<void(meshcore::ByteVec frame)>;
    using LogHandler = std::function<void(const std::string& line)>;

    // Binds and listens at once; throws std::system_error when the port is taken.
    TcpEndpoint(asio::io_context& io, const std::string& bind, int port, FrameHandler on_frame,
                LogHandler log);
    ~TcpEndpoint();

    int port() const { return port_; }
    bool connected() const;
    // Sends already framed bytes to the current client, if any.
    void send(const meshcore::ByteVec& wire);
    // Closes the current client's connection.
    void drop();
    // The WiFi firmware's send queue: at most `frames` frames wait, one leaves
    // per main-loop pass, and a frame that finds the queue full is dropped.
    // 0: no limit and no pacing (the default).
    void set_queue_limit(std::size_t frames) { queue_limit_ = frames; }
    std::size_t queue_limit() const { return queue_limit_; }
    // A radio switched off or out of WiFi reach: the client is dropped and every new connection
    // is closed at once, until it is back.
    void set_away(bool away);
    bool away() const { return away_; }
    void stop();

private:
    struct Session {
        explicit Session(asio::ip::tcp::socket s) : socket(std::move(s)), pass(socket.get_executor()) {}
        asio::ip::tcp::socket socket;
        asio::steady_timer pass;
        meshcore::ClientStreamDecoder decoder{meshcore::ClientStreamDecoder::Mode::Tcp};
        std::deque<meshcore::ByteVec> out;
        bool writing = false;
        bool closed = false;
        std::string peer;
    };

    asio::awaitable<void> accept_loop();
    asio::awaitable<void> read_loop(std::shared_ptr<Session> s);
    void write_next(std::shared_ptr<Session> s);
    void close_session(const std::shared_ptr<Session>& s, const std::string& why);

    asio::io_context& io_;
    asio::ip::tcp::acceptor acceptor_;
    int port_ = 0;
    std::size_t queue_limit_ = 0;
    bool away_ = false;
    std::shared_ptr<Session> current_;
    FrameHandler on_frame_;
    LogHandler log_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velkor::radiosim
