#include "radio/meshcore/link.h"

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/serial_port.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "radio/meshcore/frame_codec.h"
#include "radio/meshcore/serial_lines.h"

namespace velkor::meshcore {

namespace {

// A framed serial/TCP stream over any Asio stream type.
template <class Stream>
class StreamLink final : public Link {
public:
    StreamLink(Stream stream, const char* kind) : stream_(std::move(stream)), kind_(kind) {}

    asio::awaitable<std::vector<ByteVec>> read_frames() override {
        std::vector<ByteVec> frames;
        while (frames.empty()) {
            std::size_t n = co_await stream_.async_read_some(asio::buffer(buf_), asio::use_awaitable);
            decoder_.feed(ByteSpan(buf_.data(), n), frames);
        }
        co_return frames;
    }

    asio::awaitable<void> write_frame(ByteSpan frame) override {
        ByteVec wire = encode_client_frame(frame);
        co_await asio::async_write(stream_, asio::buffer(wire), asio::use_awaitable);
    }

    void close() override {
        asio::error_code ec;
        stream_.close(ec);
    }
    bool is_open() const override { return stream_.is_open(); }
    const char* kind() const override { return kind_; }
    std::uint64_t garbage_bytes() const override { return decoder_.garbage_bytes(); }

private:
    Stream stream_;
    const char* kind_;
    std::array<std::uint8_t, 1024> buf_{};
    RadioStreamDecoder decoder_;
};

}  // namespace

asio::awaitable<std::unique_ptr<Link>> open_tcp_link(std::string host, std::uint16_t port,
                                                     std::chrono::milliseconds timeout) {
    auto ex = co_await asio::this_coro::executor;
    // Shared with the time-out handler, which may run after this coroutine ends.
    struct Attempt {
        explicit Attempt(const asio::any_io_executor& ex) : resolver(ex), socket(ex) {}
        asio::ip::tcp::resolver resolver;
        asio::ip::tcp::socket socket;
        bool timed_out = false;
    };
    auto at = std::make_shared<Attempt>(ex);
    asio::steady_timer timer(ex);
    timer.expires_after(timeout);
    timer.async_wait([at](const asio::error_code& ec) {
        if (ec) return;
        at->timed_out = true;
        at->resolver.cancel();
        asio::error_code ignored;
        at->socket.close(ignored);
    });
    std::string where = host + ":" + std::to_string(port);
    try {
        auto endpoints = co_await at->resolver.async_resolve(host, std::to_string(port), asio::use_awaitable);
        co_await asio::async_connect(at->socket, endpoints, asio::use_awaitable);
    } catch (const std::system_error& e) {
        timer.cancel();
        if (at->timed_out) throw RadioError("TCP connect to " + where + " timed out");
        throw RadioError("TCP connect to " + where + " failed: " + e.code().message());
    }
    timer.cancel();
    if (at->timed_out || !at->socket.is_open()) throw RadioError("TCP connect to " + where + " timed out");
    asio::error_code ec;
    at->socket.set_option(asio::ip::tcp::no_delay(true), ec);
    if (ec) throw RadioError("cannot set TCP_NODELAY on " + where + ": " + ec.message());
    co_return std::make_unique<StreamLink<asio::ip::tcp::socket>>(std::move(at->socket), "tcp");
}

asio::awaitable<std::unique_ptr<Link>> open_serial_link(std::string port_name, SerialOptions options) {
    auto ex = co_await asio::this_coro::executor;
    asio::serial_port port(ex);
    asio::error_code ec;
    port.open(port_name, ec);
    if (ec) throw RadioError("cannot open serial port " + port_name + ": " + ec.message());
    // Raw 8N1 without flow control at the requested speed.
    port.set_option(asio::serial_port::baud_rate(options.baudrate), ec);
    if (!ec) port.set_option(asio::serial_port::character_size(8), ec);
    if (!ec) port.set_option(asio::serial_port::parity(asio::serial_port::parity::none), ec);
    if (!ec) port.set_option(asio::serial_port::stop_bits(asio::serial_port::stop_bits::one), ec);
    if (!ec) port.set_option(asio::serial_port::flow_control(asio::serial_port::flow_control::none), ec);
    if (ec) throw RadioError("cannot configure serial port " + port_name + ": " + ec.message());
    set_serial_lines(port.native_handle(), options.dtr, options.rts);
    co_return std::make_unique<StreamLink<asio::serial_port>>(std::move(port), "serial");
}

asio::awaitable<std::unique_ptr<Link>> open_ble_link(std::string address) {
    throw RadioError("Bluetooth LE connections are not supported yet" +
                     (address.empty() ? std::string() : " (address " + address + ")"));
    co_return nullptr;
}

}  // namespace velkor::meshcore
