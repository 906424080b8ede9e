/*
 * Opens TCP, serial and Bluetooth connections to a radio and presents each as a Link that moves
 * whole frames. TCP and serial share StreamLink, which runs received bytes through a
 * RadioStreamDecoder. Bluetooth callbacks arrive on another thread, so they only post to the loop,
 * where a shared BleInbox holds frames and the end of the link for the reader. Timers serve there
 * as wake-up signals: state is changed first, then the timer is cancelled to resume the waiting
 * coroutine. Failures to open are turned into the RadioError family, while reads and writes on an
 * open link report std::system_error.
 */
#include "radio/meshcore/link.h"

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/serial_port.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <deque>
#include <optional>

#include "radio/meshcore/frame_codec.h"
#include "radio/meshcore/serial_lines.h"

namespace velkor::meshcore {

namespace {

// A framed serial/TCP stream over any Asio stream type.
template <class Stream>
class StreamLink final : public Link {
public:
    // The stream must already be connected and configured; the link only takes it over.
    StreamLink(Stream stream, const char* kind) : stream_(std::move(stream)), kind_(kind) {}

    // One read may bring part of a frame or several frames. The loop reads on until at least one
    // is complete, and decoder_ keeps any remainder for the next call. The coroutine uses buf_ and
    // decoder_ through this, so the link must outlive it and only one read may be pending.
    asio::awaitable<std::vector<ByteVec>> read_frames() override {
        std::vector<ByteVec> frames;
        while (frames.empty()) {
            std::size_t n = co_await stream_.async_read_some(asio::buffer(buf_), asio::use_awaitable);
            decoder_.feed(ByteSpan(buf_.data(), n), frames);
        }
        co_return frames;
    }

    asio::awaitable<void> write_frame(ByteSpan frame) override {
        // wire lives in the coroutine's frame and so stays valid while the write is suspended. An
        // empty or overlong frame throws std::invalid_argument here, before anything is sent.
        ByteVec wire = encode_client_frame(frame);
        co_await asio::async_write(stream_, asio::buffer(wire), asio::use_awaitable);
    }

    void close() override {
        asio::error_code ec;
        // The overload with an error code keeps close() from throwing. A pending read or write
        // then ends with an error.
        stream_.close(ec);
    }
    bool is_open() const override { return stream_.is_open(); }
    const char* kind() const override { return kind_; }
    std::uint64_t garbage_bytes() const override { return decoder_.garbage_bytes(); }

private:
    Stream stream_;
    const char* kind_;
    // The longest frame takes 179 bytes with its header, so one read can bring five of them (895
    // bytes).
    std::array<std::uint8_t, 1024> buf_{};
    RadioStreamDecoder decoder_;
};

}  // namespace

// The types a coroutine below keeps in its frame are not local nor in an unnamed namespace:
// GCC warns about such a type held in a coroutine's frame once the source is compiled in a batch.

// One TCP connect, shared with its time-out handler, which may run after the coroutine ends.
struct TcpAttempt {
    // Resolver and socket sit in one shared object because the time-out handler has to reach
    // whichever of them is busy.
    explicit TcpAttempt(const asio::any_io_executor& ex) : resolver(ex), socket(ex) {}
    asio::ip::tcp::resolver resolver;
    asio::ip::tcp::socket socket;
    // Tells an operation stopped by the timer from one that failed by itself, since both end in an
    // exception.
    bool timed_out = false;
};

// One timer covers both the name lookup and the connect, so timeout limits their sum. The strings
// are taken by value because the coroutine may start after the caller's arguments are gone.
asio::awaitable<std::unique_ptr<Link>> open_tcp_link(std::string host, std::uint16_t port,
                                                     std::chrono::milliseconds timeout) {
    auto ex = co_await asio::this_coro::executor;
    auto at = std::make_shared<TcpAttempt>(ex);
    asio::steady_timer timer(ex);
    timer.expires_after(timeout);
    timer.async_wait([at](const asio::error_code& ec) {
        // A cancelled timer still calls its handler, with ec set. The attempt is over by then and
        // must be left alone.
        if (ec) return;
        at->timed_out = true;
        // Cancelling the resolver ends a pending lookup and closing the socket ends a pending
        // connect. The one that is idle is unaffected in effect.
        at->resolver.cancel();
        asio::error_code ignored;
        at->socket.close(ignored);
    });
    std::string where = host + ":" + std::to_string(port);
    asio::ip::tcp::resolver::results_type endpoints;
    try {
        endpoints = co_await at->resolver.async_resolve(host, std::to_string(port), asio::use_awaitable);
    } catch (const std::system_error& e) {
        timer.cancel();
        // The flag is looked at first, or a slow lookup would be reported as a host name that does
        // not resolve.
        if (at->timed_out) throw RadioError("TCP connect to " + where + " timed out");
        throw UnreachableError("the host name '" + host + "' does not resolve (" + e.code().message() + ")");
    }
    try {
        // The resolved addresses are tried in turn until one accepts. If none does, the error is
        // that of the last one tried.
        co_await asio::async_connect(at->socket, endpoints, asio::use_awaitable);
    } catch (const std::system_error& e) {
        timer.cancel();
        if (at->timed_out) throw RadioError("TCP connect to " + where + " timed out");
        if (e.code() == asio::error::connection_refused)
            throw UnreachableError("nothing is listening at " + where);
        throw RadioError("TCP connect to " + where + " failed: " + e.code().message());
    }
    timer.cancel();
    // The connect can succeed and the timer still fire before this coroutine resumes. No exception
    // is thrown then, but the handler has closed the socket.
    if (at->timed_out || !at->socket.is_open()) throw RadioError("TCP connect to " + where + " timed out");
    asio::error_code ec;
    // Small frames are sent at once instead of being held back to be joined with later data.
    at->socket.set_option(asio::ip::tcp::no_delay(true), ec);
    if (ec) throw RadioError("cannot set TCP_NODELAY on " + where + ": " + ec.message());
    // The move takes the connection out of the shared object, so a time-out handler that was
    // already queued finds nothing of the link's to close.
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
    // Each option is set only while ec is still empty, so the message below names the first
    // failure and not the result of a later call.
    if (!ec) port.set_option(asio::serial_port::character_size(8), ec);
    if (!ec) port.set_option(asio::serial_port::parity(asio::serial_port::parity::none), ec);
    if (!ec) port.set_option(asio::serial_port::stop_bits(asio::serial_port::stop_bits::one), ec);
    if (!ec) port.set_option(asio::serial_port::flow_control(asio::serial_port::flow_control::none), ec);
    if (ec) throw RadioError("cannot configure serial port " + port_name + ": " + ec.message());
    // Asio's serial port has no option for these two lines, so they are set through the native
    // handle, before port is moved into the link.
    set_serial_lines(port.native_handle(), options.dtr, options.rts);
    co_return std::make_unique<StreamLink<asio::serial_port>>(std::move(port), "serial");
}

// What the Bluetooth thread hands over, kept on the loop thread: frames that
// wait for the reader and whether the link has ended.
struct BleInbox {
    // wake is used as a signal, not as a clock: the reader sets it to the far future, and cancel()
    // resumes it.
    explicit BleInbox(const asio::any_io_executor& ex) : wake(ex) {}
    asio::steady_timer wake;
    std::deque<ByteVec> frames;
    bool ended = false;    // closed here or by the radio
    bool dropped = false;  // by the radio or the system
};

// One awaited answer from the Bluetooth thread.
template <class T>
struct BleAnswer {
    // After the wait on timer, a filled value means that the answer came. An empty one means that
    // the wait ended without it.
    explicit BleAnswer(const asio::any_io_executor& ex) : timer(ex) {}
    asio::steady_timer timer;
    std::optional<T> value;
};

namespace {

// Called once, on the Bluetooth thread: the answer (and the timer) move to the loop at once,
// so that nothing of the loop's is left to end on the Bluetooth thread.
template <class T>
auto answer_on(const asio::any_io_executor& ex, const std::shared_ptr<BleAnswer<T>>& a) {
    // The lambda is mutable so that it can give up its share of the answer, which is why it can be
    // called only once.
    return [ex, a](T v) mutable {
        asio::post(ex, [a = std::move(a), v = std::move(v)]() mutable {
            // The value is stored before the cancel, so the coroutine that wakes up finds it.
            a->value = std::move(v);
            a->timer.cancel();
        });
    };
}

constexpr auto kBleWriteTimeout = std::chrono::seconds(10);

// The inbox is shared with the Bluetooth callbacks, so a post that runs after the link is
// destroyed still has a valid target.
class BleLink final : public Link {
public:
    // address_ is read from the member port_, as the parameter has been moved from by then. This
    // relies on port_ being declared before address_. The copy keeps found_address() working after
    // close() lets go of the port.
    BleLink(std::shared_ptr<BleInbox> inbox, std::shared_ptr<ble::BlePort> port)
        : inbox_(std::move(inbox)), port_(std::move(port)), address_(port_->radio_address()) {}
    ~BleLink() override { close(); }

    asio::awaitable<std::vector<ByteVec>> read_frames() override {
        // Frames are checked before the end of the link, so those that arrived before a disconnect
        // are still delivered. The loop is needed because a wake-up may bring no frame, as after a
        // dropped notification.
        while (inbox_->frames.empty()) {
            if (inbox_->ended)
                throw std::system_error(inbox_->dropped ? asio::error_code(asio::error::eof)
                                                        : asio::error_code(asio::error::operation_aborted));
            // A cancel with nobody waiting leaves no trace, so the state is tested before each
            // wait. Nothing can slip in between, as the posted handlers run on this same loop
            // thread.
            inbox_->wake.expires_at(asio::steady_timer::time_point::max());
            asio::error_code ec;
            co_await inbox_->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
        std::vector<ByteVec> frames(std::make_move_iterator(inbox_->frames.begin()),
                                    std::make_move_iterator(inbox_->frames.end()));
        // Moving the elements out leaves empty vectors in the queue, which would be handed out as
        // frames next time.
        inbox_->frames.clear();
        co_return frames;
    }

    asio::awaitable<void> write_frame(ByteSpan frame) override {
        if (inbox_->ended) throw std::system_error(asio::error::not_connected);
        auto ex = co_await asio::this_coro::executor;
        // The answer is shared so that one arriving after the time-out is stored harmlessly,
        // though this coroutine has ended.
        auto done = std::make_shared<BleAnswer<std::string>>(ex);
        done->timer.expires_after(kBleWriteTimeout);
        port_->write(ByteVec(frame.begin(), frame.end()), answer_on(ex, done));
        asio::error_code ec;
        co_await done->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        // No value means that ten seconds passed without an answer. An empty string is success;
        // any other text is a failure, reported as broken_pipe without the text.
        if (!done->value) throw std::system_error(asio::error::timed_out);
        if (!done->value->empty()) throw std::system_error(asio::error::broken_pipe);
    }

    void close() override {
        // port_ doubles as the mark of an open link, so a second call, such as the one from the
        // destructor, does nothing.
        if (!port_) return;
        port_->close();
        port_.reset();
        // dropped stays as it is, so a reader woken by a close from this side gets
        // operation_aborted and not eof.
        inbox_->ended = true;
        inbox_->wake.cancel();
    }
    bool is_open() const override { return port_ && !inbox_->ended; }
    const char* kind() const override { return "ble"; }
    std::uint64_t garbage_bytes() const override { return 0; }
    std::string found_address() const override { return address_; }

private:
    std::shared_ptr<BleInbox> inbox_;
    std::shared_ptr<ble::BlePort> port_;
    std::string address_;
};

}  // namespace

asio::awaitable<std::unique_ptr<Link>> open_ble_link(std::string address, ble::BleOptions options) {
    auto ex = co_await asio::this_coro::executor;
    auto inbox = std::make_shared<BleInbox>(ex);
    auto opened = std::make_shared<BleAnswer<std::exception_ptr>>(ex);
    // This wait has no time limit of its own; the answer ends it by cancelling the timer.
    opened->timer.expires_at(asio::steady_timer::time_point::max());

    ble::BlePort::Events events;
    events.opened = answer_on(ex, opened);
    // The callbacks hold the inbox and not the link, which does not exist yet. Frames that arrive
    // before it is built wait in the inbox for the first read.
    events.frame = [ex, inbox](ble::Bytes f) {
        asio::post(ex, [inbox, f = std::move(f)] {
            // One notification is one frame; an empty or oversized one is dropped, as the firmware does.
            if (auto frame = ble_frame(f)) inbox->frames.push_back(std::move(*frame));
            inbox->wake.cancel();
        });
    };
    events.closed = [ex, inbox](std::string) {
        asio::post(ex, [inbox] {
            inbox->ended = true;
            inbox->dropped = true;
            inbox->wake.cancel();
        });
    };
    auto port = ble::BlePort::open(address, std::move(options), std::move(events));
    asio::error_code ec;
    co_await opened->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (!opened->value) {
        port->close();
        throw RadioError("Bluetooth connection cancelled");
    }
    // A null exception pointer is success. Otherwise it is rethrown to learn its type: a BleError
    // is translated, and any other exception reaches the caller unchanged.
    if (*opened->value) {
        port->close();
        try {
            std::rethrow_exception(*opened->value);
        } catch (const ble::BleError& e) {
            std::rethrow_exception(radio_error_of(e));
        }
    }
    co_return std::make_unique<BleLink>(std::move(inbox), std::move(port));
}

// The kind decides first, and final() is asked only for kinds that have no class of their own.
// TimedOut, for example, gives FinalRadioError when final() is true and a plain RadioError
// otherwise.
std::exception_ptr radio_error_of(const ble::BleError& error) {
    using K = ble::BleError::Kind;
    switch (error.kind()) {
        case K::SeveralFound:
            return std::make_exception_ptr(SeveralRadiosError(error.what(), error.found()));
        // These four give OperatorRadioError whatever final() says.
        case K::AdapterMissing:
        case K::PairingRefused:
        case K::PairingCancelled:
        case K::WrongPin:
            return std::make_exception_ptr(OperatorRadioError(error.what()));
        case K::AdapterOff:
        case K::NotFound:
        case K::AgentRefused:
        case K::ConnectFailed:
        case K::TimedOut:
        case K::Dropped:
            break;
    }
    if (error.final()) return std::make_exception_ptr(FinalRadioError(error.what()));
    return std::make_exception_ptr(RadioError(error.what()));
}

}  // namespace velkor::meshcore
