/*
 * Serves one TCP client at a time and turns its byte stream into frames. accept_loop makes each
 * new connection the current session and closes the one before; read_loop feeds received bytes to
 * the session's decoder and passes whole frames to on_frame_; send queues outgoing bytes, which
 * write_next writes one frame at a time. Coroutines and write handlers hold the session and a
 * shared alive flag, and test the flag after waiting, before they touch the endpoint, because stop
 * may have run meanwhile. Nothing locks, so calls belong on the io_context thread.
 */
#include "tools/radio_sim/tcp_endpoint.h"

#include <cstdio>

// GCC 12 with the sanitizers reports Asio's own coroutine-frame allocator as a
// mismatched new/delete pair at the end of every coroutine; it is not.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace velkor::radiosim {

using asio::ip::tcp;

namespace {
constexpr auto kLoopPass = std::chrono::milliseconds(2);
}

TcpEndpoint::TcpEndpoint(asio::io_context& io, const std::string& bind, int port, FrameHandler on_frame,
                         LogHandler log)
    : io_(io), acceptor_(io), on_frame_(std::move(on_frame)), log_(std::move(log)) {
    // A bad address or a port that cannot be bound throws here, before any coroutine has started.
    tcp::endpoint ep(asio::ip::make_address(bind), static_cast<unsigned short>(port));
    acceptor_.open(ep.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(ep);
    acceptor_.listen();
    // Read back from the socket because port 0 lets the system choose one.
    port_ = acceptor_.local_endpoint().port();
    asio::co_spawn(io_, accept_loop(), asio::detached);
}

TcpEndpoint::~TcpEndpoint() {
    stop();
}

bool TcpEndpoint::connected() const {
    return current_ && !current_->closed;
}

void TcpEndpoint::stop() {
    *alive_ = false;
    asio::error_code ec;
    acceptor_.close(ec);
    if (current_) close_session(current_, "simulator stopping");
    current_.reset();
}

void TcpEndpoint::drop() {
    if (current_ && !current_->closed) close_session(current_, "dropped by the operator");
}

// The listener stays open while away: the current client is closed now, and accept_loop accepts
// and at once closes later ones.
void TcpEndpoint::set_away(bool away) {
    away_ = away;
    if (away_ && current_ && !current_->closed) close_session(current_, "radio away");
}

void TcpEndpoint::close_session(const std::shared_ptr<Session>& s, const std::string& why) {
    if (s->closed) return;
    // Set before the socket closes, so the pending read and write, which end with an error, find
    // the session closed and do not report it a second time.
    s->closed = true;
    asio::error_code ec;
    s->socket.shutdown(tcp::socket::shutdown_both, ec);
    s->socket.close(ec);
    if (*alive_) log_("tcp client " + s->peer + " closed (" + why + ")");
}

asio::awaitable<void> TcpEndpoint::accept_loop() {
    // The copy lives in the coroutine and stays readable after the endpoint is gone.
    auto alive = alive_;
    while (*alive) {
        asio::error_code ec;
        auto sock = co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (!*alive) co_return;
        if (ec) {
            if (ec == asio::error::operation_aborted) co_return;
            continue;
        }
        asio::error_code ignore;
        if (away_) {
            sock.close(ignore);
            log_("tcp client refused (radio away)");
            continue;
        }
        sock.set_option(tcp::no_delay(true), ignore);
        auto s = std::make_shared<Session>(std::move(sock));
        auto rep = s->socket.remote_endpoint(ignore);
        s->peer = rep.address().to_string() + ":" + std::to_string(rep.port());
        if (current_ && !current_->closed) close_session(current_, "a newer client connected");
        current_ = s;
        log_("tcp client " + s->peer + " connected");
        asio::co_spawn(io_, read_loop(s), asio::detached);
    }
}

asio::awaitable<void> TcpEndpoint::read_loop(std::shared_ptr<Session> s) {
    auto alive = alive_;
    std::uint8_t buf[2048];
    std::vector<meshcore::ByteVec> frames;
    while (!s->closed) {
        asio::error_code ec;
        std::size_t n = co_await s->socket.async_read_some(asio::buffer(buf),
                                                           asio::redirect_error(asio::use_awaitable, ec));
        // Comes before the error check because close_session would use the endpoint's members.
        if (!*alive || s->closed) co_return;
        if (ec) {
            close_session(s, ec == asio::error::eof ? "client disconnected" : ec.message());
            co_return;
        }
        frames.clear();
        s->decoder.feed(meshcore::ByteSpan(buf, n), frames);
        for (auto& f : frames) {
            // Handling a frame can drop the client or stop the endpoint, so this is tested for
            // each frame; the rest of the batch is then discarded.
            if (s->closed || !*alive) co_return;
            on_frame_(std::move(f));
        }
    }
}

void TcpEndpoint::send(const meshcore::ByteVec& wire) {
    auto s = current_;
    if (!s || s->closed) return;
    // A limit of 0 means unbounded. The frame being written still counts: with a limit of 2, one
    // in flight and one waiting, a third is dropped.
    if (queue_limit_ > 0 && s->out.size() >= queue_limit_) {
        char code[8];
        std::snprintf(code, sizeof code, "%02x", wire.size() > 3 ? wire[3] : 0);
        log_(std::string("tcp send queue full: frame ") + code + " dropped");
        return;
    }
    s->out.push_back(wire);
    // Two overlapping async_write calls on one socket could mix their bytes, so a running write
    // picks up the new frame itself.
    if (!s->writing) write_next(s);
}

void TcpEndpoint::write_next(std::shared_ptr<Session> s) {
    if (s->closed || s->out.empty()) {
        s->writing = false;
        return;
    }
    s->writing = true;
    auto alive = alive_;
    // The buffer points into the front element, which must stay queued until the write completes;
    // adding to the back of a deque does not move it.
    asio::async_write(s->socket, asio::buffer(s->out.front()),
                      [this, s, alive](asio::error_code ec, std::size_t) {
                          if (!*alive) return;
                          if (ec) {
                              s->writing = false;
                              close_session(s, "write failed: " + ec.message());
                              return;
                          }
                          if (queue_limit_ == 0) {
                              if (!s->out.empty()) s->out.pop_front();
                              write_next(s);
                              return;
                          }
                          // The frame leaves the queue at the end of this loop pass.
                          s->pass.expires_after(kLoopPass);
                          // writing stays true during this wait, so send only queues. Holding the
                          // place a little longer lets a burst of frames reach the limit even when
                          // the socket takes each one at once.
                          s->pass.async_wait([this, s, alive](asio::error_code) {
                              if (!*alive) return;
                              if (!s->out.empty()) s->out.pop_front();
                              write_next(s);
                          });
                      });
}

}  // namespace velkor::radiosim
