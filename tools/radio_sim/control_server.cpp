/*
 * Accepts TCP clients, runs each line they send through run_ and queues the answers for that
 * client. accept_loop starts one serve coroutine per connection; answers and broadcast lines both
 * go through send, which starts a chain of write_next calls when none is running. The coroutines
 * and write handlers keep their own copy of alive_ and test it after a wait, because stop() or the
 * destructor may have come in between.
 */
#include "tools/radio_sim/control_server.h"

#include <algorithm>

// GCC 12 with the sanitizers reports Asio's own coroutine-frame allocator as a
// mismatched new/delete pair at the end of every coroutine; it is not.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace velkor::radiosim {

using asio::ip::tcp;

namespace {
constexpr std::size_t kMaxLine = 4096;
constexpr std::size_t kMaxBacklog = 10000;  // lines queued for a client that does not read
}  // namespace

ControlServer::ControlServer(asio::io_context& io, const std::string& bind, int port, Runner run)
    : io_(io), acceptor_(io), run_(std::move(run)) {
    tcp::endpoint ep(asio::ip::make_address(bind), static_cast<unsigned short>(port));
    acceptor_.open(ep.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(ep);
    acceptor_.listen();
    // Port 0 lets the system choose, so the real number is read back from the socket.
    port_ = acceptor_.local_endpoint().port();
    asio::co_spawn(io_, accept_loop(), asio::detached);
}

ControlServer::~ControlServer() {
    stop();
}

// May run twice, since the destructor calls it too; the second pass finds no clients, and ec takes
// any error from closing again.
void ControlServer::stop() {
    *alive_ = false;
    asio::error_code ec;
    acceptor_.close(ec);
    for (auto& c : clients_) close(c);
    clients_.clear();
}

// Closing the socket ends a pending read or write with an error. The client stays in clients_
// until serve or stop() removes it.
void ControlServer::close(const std::shared_ptr<Client>& c) {
    if (c->closed) return;
    c->closed = true;
    asio::error_code ec;
    c->socket.close(ec);
}

asio::awaitable<void> ControlServer::accept_loop() {
    auto alive = alive_;
    while (*alive) {
        asio::error_code ec;
        auto sock = co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        // Tested before ec because the loop below uses members, which may be gone once alive is
        // false.
        if (!*alive) co_return;
        if (ec) {
            if (ec == asio::error::operation_aborted) co_return;
            continue;
        }
        auto c = std::make_shared<Client>(std::move(sock));
        clients_.push_back(c);
        asio::co_spawn(io_, serve(c), asio::detached);
    }
}

asio::awaitable<void> ControlServer::serve(std::shared_ptr<Client> c) {
    auto alive = alive_;
    std::string pending;
    char buf[1024];
    while (!c->closed) {
        asio::error_code ec;
        std::size_t n = co_await c->socket.async_read_some(asio::buffer(buf),
                                                           asio::redirect_error(asio::use_awaitable, ec));
        if (!*alive) co_return;
        if (ec) break;
        pending.append(buf, n);
        std::size_t nl;
        // One read may hold several lines or part of one: "a\r\nb" runs "a" and keeps "b" for the
        // next read.
        while ((nl = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            for (auto& out : run_(line)) send(c, out);
            // The command just run may have stopped the server, which closes this client too.
            if (!*alive || c->closed) co_return;
        }
        if (pending.size() > kMaxLine) {
            send(c, "error: line too long");
            pending.clear();
        }
    }
    close(c);
    clients_.erase(std::remove(clients_.begin(), clients_.end(), c), clients_.end());
}

void ControlServer::broadcast(const std::string& line) {
    for (auto& c : clients_) send(c, line);
}

void ControlServer::send(const std::shared_ptr<Client>& c, std::string line) {
    if (c->closed || c->out.size() >= kMaxBacklog) return;
    c->out.push_back(std::move(line) + "\n");
    if (!c->writing) write_next(c);
}

// Only one write per socket may be in progress. The front string must stay in place until the
// handler pops it; adding to a list does not move it.
void ControlServer::write_next(std::shared_ptr<Client> c) {
    if (c->closed || c->out.empty()) {
        c->writing = false;
        return;
    }
    c->writing = true;
    auto alive = alive_;
    asio::async_write(c->socket, asio::buffer(c->out.front()),
                      [this, c, alive](asio::error_code ec, std::size_t) {
                          if (!*alive) return;
                          if (!c->out.empty()) c->out.pop_front();
                          if (ec) {
                              c->writing = false;
                              close(c);
                              return;
                          }
                          write_next(c);
                      });
}

}  // namespace velkor::radiosim
