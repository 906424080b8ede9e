/*
 * Serves one TCP client at a time on a loopback port and runs a script for each frame it sends.
 * Accepting, reading and script calls are a chain of asio handlers on one io thread, so the socket
 * and decoder need no lock. The list of received frames is shared with test threads under a mutex.
 */
#include "tests/radio/fake_radio.h"

#include "radio/meshcore/codes.h"
#include "radio/meshcore/commands.h"
#include "radio/meshcore/frame_codec.h"
#include "radio/meshcore/messages.h"

namespace velkor::meshcore::testing {

FakeRadio::FakeRadio(Script script)
    : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
      socket_(io_),
      script_(std::move(script)) {
    if (!script_) script_ = [](FakeRadio& r, const ByteVec& f) { r.answer_app_start(f); };
    port_ = acceptor_.local_endpoint().port();
    accept();
    // Started last, with an accept already pending, because run() returns as soon as no work is
    // left.
    thread_ = std::thread([this] { io_.run(); });
}

FakeRadio::~FakeRadio() {
    asio::post(io_, [this] {
        asio::error_code ec;
        acceptor_.close(ec);
        socket_.close(ec);
    });
    io_.stop();
    thread_.join();
}

ByteVec FakeRadio::self_info_frame(const std::string& name) {
    SelfInfo s;
    s.adv_type = 1;  // a chat node, as every companion radio
    s.public_key[0] = 0xFA;
    s.name = name;
    return build_self_info(s);
}

bool FakeRadio::answer_app_start(const ByteVec& frame, const std::string& name) {
    if (frame.empty() || frame[0] != cmd::kAppStart) return false;
    reply(self_info_frame(name));
    return true;
}

void FakeRadio::accept() {
    acceptor_.async_accept([this](const asio::error_code& ec, asio::ip::tcp::socket s) {
        if (ec) return;
        asio::error_code ignored;
        socket_.close(ignored);  // the newest client wins
        socket_ = std::move(s);
        // Drops a partial frame left by the previous client, which would garble the new one's
        // first.
        decoder_.reset();
        socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
        read();
        accept();
    });
}

void FakeRadio::read() {
    socket_.async_read_some(asio::buffer(buf_), [this](const asio::error_code& ec, std::size_t n) {
        if (ec) return;
        std::vector<ByteVec> frames;
        decoder_.feed(ByteSpan(buf_.data(), n), frames);
        for (auto& f : frames) {
            {
                // Unlocked before the script runs, so a script may call received(); a waiter can
                // wake before the answer is written.
                std::lock_guard lock(mu_);
                received_.push_back(f);
            }
            cv_.notify_all();
            script_(*this, f);
        }
        read();
    });
}

void FakeRadio::write_now(ByteVec bytes) {
    asio::error_code ec;
    if (socket_.is_open()) asio::write(socket_, asio::buffer(bytes), ec);
}

void FakeRadio::reply(ByteSpan frame) {
    send_raw(encode_radio_frame(frame));
}

void FakeRadio::send_raw(ByteSpan bytes) {
    ByteVec copy(bytes.begin(), bytes.end());
    // A script's reply is written before the script goes on; other threads post a copy, since the
    // span's bytes may be gone by then.
    if (io_.get_executor().running_in_this_thread())
        write_now(std::move(copy));
    else
        asio::post(io_, [this, copy = std::move(copy)]() mutable { write_now(std::move(copy)); });
}

void FakeRadio::close_client() {
    // Posted even from a script, so the close follows every reply that script writes.
    asio::post(io_, [this] {
        asio::error_code ec;
        socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
        socket_.close(ec);
    });
}

std::vector<ByteVec> FakeRadio::received() const {
    std::lock_guard lock(mu_);
    return received_;
}

bool FakeRadio::wait_received(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return received_.size() >= n; });
}

}  // namespace velkor::meshcore::testing
