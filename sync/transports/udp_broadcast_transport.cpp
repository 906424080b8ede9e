/*
 * Broadcasts each text as one datagram and passes received lines to the callback. start() opens a
 * receive and a send socket in one shared block, queues a receive coroutine on the block's
 * io_context and starts the thread that runs it. The coroutine races each receive against a timer,
 * so it returns regularly to the stop signal. send() works synchronously on the caller's thread,
 * and stop() wakes the coroutine, joins the thread and only then closes the send socket. A tag,
 * when set, is put before the text on sending and demanded of every line on receiving.
 */
#include "sync/transports/udp_broadcast_transport.h"

#include <array>
#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <charconv>
#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "common/lines.h"
#include "common/repr.h"
#include "common/stop_signal.h"
#include "common/unicode.h"
#include "sync/meshcore/mesh_debug_log.h"

namespace velkor {

using asio::ip::udp;

// Everything that exists only once started. io is declared before the sockets and the timer
// because they are built on it and must be destroyed before it.
struct UDPBroadcastTransport::Sockets {
    StopSignal stop;
    asio::io_context io;  // runs on the receive thread only
    udp::socket rx{io};
    asio::steady_timer timer{io};
    std::thread thread;

    std::mutex send_mutex;  // guards tx and to against a concurrent stop()
    std::optional<udp::socket> tx;
    std::optional<udp::endpoint> to;  // resolved by the first send that needed it

    mutable std::mutex error_mutex;
    std::string last_error;
};

// Only the lower bound is tested here: a port of 70000 is accepted by the constructor and refused
// by start().
UDPBroadcastTransport::UDPBroadcastTransport(int port, std::string_view address, std::string_view tag)
    : port_(port != 0 ? port : DEFAULT_PORT), address_(trim(address)), tag_(trim(tag)) {
    if (port_ < 0) {
        throw std::invalid_argument("UDP port must be 1 to 65535 (0 for the default " +
                                    std::to_string(DEFAULT_PORT) + "), not " + std::to_string(port_));
    }
    if (address_.empty()) address_ = std::string(DEFAULT_ADDRESS);
}

// Destroying a std::thread that is still joinable ends the process, and the receive coroutine uses
// this object, so the thread has to be finished first.
UDPBroadcastTransport::~UDPBroadcastTransport() {
    stop();
}

int UDPBroadcastTransport::port_from_text(std::string_view text) {
    const std::string t = trim(text);
    int value = 0;
    const char* end = t.data() + t.size();
    auto [ptr, ec] = std::from_chars(t.data(), end, value);
    // "4000x", "+4001" and a value too large for int all give the default. The range is not
    // tested: "-5" returns -5, which the constructor refuses.
    if (t.empty() || ec != std::errc() || ptr != end || value == 0) return DEFAULT_PORT;
    return value;
}

void UDPBroadcastTransport::start() {
    // stop() leaves sockets_ set, so a stopped transport cannot be started again either.
    if (sockets_) throw std::logic_error("UDPBroadcastTransport cannot be started twice");
    if (port_ > 65535) throw std::invalid_argument("UDP port out of range: " + std::to_string(port_));
    // Held locally until both sockets are ready, so an exception on the way closes them and leaves
    // the object as if never started.
    auto s = std::make_unique<Sockets>();

    s->rx.open(udp::v4());
    // Address reuse has to be set before bind to have an effect on it.
    s->rx.set_option(udp::socket::reuse_address(true));
#ifdef SO_REUSEPORT
    {
        // Where the platform offers it, so that several stations on one machine share the port.
        std::error_code ignored;
        s->rx.set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>(true), ignored);
    }
#endif
    s->rx.set_option(asio::socket_base::broadcast(true));
    s->rx.bind(udp::endpoint(asio::ip::address_v4::any(), static_cast<unsigned short>(port_)));

    udp::socket tx(s->io);
    tx.open(udp::v4());
    // Without this option the system refuses to send to a broadcast address.
    tx.set_option(asio::socket_base::broadcast(true));
    s->tx.emplace(std::move(tx));

    // The coroutine and the thread keep this plain pointer; it stays valid when the unique_ptr is
    // moved into sockets_, since the block itself does not move.
    Sockets* raw = s.get();
    // Nothing runs yet: the coroutine starts once the thread below enters io.run(), and run()
    // returns when the coroutine has ended and no other work is left.
    asio::co_spawn(
        s->io,
        [this, raw]() -> asio::awaitable<void> {
            using namespace asio::experimental::awaitable_operators;
            std::array<char, MAX_DATAGRAM> buf;
            udp::endpoint sender;
            while (!raw->stop.is_set() && raw->rx.is_open()) {
                raw->timer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(RECEIVE_TIMEOUT)));
                // The operator || finishes with whichever wait ends first and cancels the other:
                // index 0 is the receive, index 1 the timer. as_tuple hands errors back as values,
                // so a failed receive does not throw out of the loop.
                auto result =
                    co_await (raw->rx.async_receive_from(asio::buffer(buf), sender,
                                                         asio::experimental::as_tuple(asio::use_awaitable)) ||
                              raw->timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
                if (result.index() != 0) continue;  // time-out: test the stop signal again
                auto [ec, n] = std::get<0>(result);
                if (ec) {
                    // Back to the loop condition, which ends the coroutine once the stop signal is
                    // set or the socket is closed.
                    if (ec == asio::error::operation_aborted || !raw->rx.is_open()) continue;
                    // Any other socket error is retried after a short pause, never in a hot loop.
                    raw->timer.expires_after(std::chrono::milliseconds(50));
                    co_await raw->timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
                    continue;
                }
                // The view points into buf, which the next receive overwrites, so the lines are
                // handled before the loop goes on.
                handle_datagram(std::string_view(buf.data(), n));
            }
        },
        asio::detached);

    // Set before the thread starts, so that a callback which calls send() straight away finds the
    // sockets.
    sockets_ = std::move(s);
    raw->thread = std::thread([raw] {
        try {
            raw->io.run();
        } catch (...) {
            // Only a failure of the loop itself lands here; the thread then ends.
        }
    });
    dlog("[NET] UDP broadcast on " + address_ + ":" + std::to_string(port_) + " tag=" + repr_text(tag_));
}

void UDPBroadcastTransport::send(const std::string& text) {
    if (!sockets_) return;
    std::lock_guard lock(sockets_->send_mutex);
    if (!sockets_->tx) return;
    try {
        // With the tag "net" the text "A|1" becomes 8 bytes: 3 for the tag, 1 for the separator, 3
        // for the text and 1 for the line feed. The limit below applies to this total.
        std::string datagram = tag_.empty() ? text : tag_ + SEP + text;
        datagram += '\n';
        // A longer datagram would reach every receiver cut short, its line corrupted.
        if (datagram.size() > MAX_DATAGRAM) {
            throw std::length_error("datagram of " + std::to_string(datagram.size()) + " bytes exceeds " +
                                    std::to_string(MAX_DATAGRAM));
        }
        // A resolved destination is kept for later sends; after a failed lookup it stays empty and
        // the next send tries again. The lookup runs under send_mutex, so other senders and stop()
        // wait for it.
        if (!sockets_->to) {
            std::error_code ec;
            const auto v4 = asio::ip::make_address_v4(address_, ec);
            if (!ec) {
                sockets_->to.emplace(v4, static_cast<unsigned short>(port_));
            } else {
                // A host name: its first IPv4 address.
                udp::resolver resolver(sockets_->io);
                const auto found = resolver.resolve(udp::v4(), address_, std::to_string(port_));
                if (found.empty()) throw std::runtime_error("no IPv4 address for " + address_);
                sockets_->to.emplace(found.begin()->endpoint());
            }
        }
        sockets_->tx->send_to(asio::buffer(datagram), *sockets_->to);
        std::lock_guard error_lock(sockets_->error_mutex);
        sockets_->last_error.clear();
    } catch (const std::exception& e) {
        {
            std::lock_guard error_lock(sockets_->error_mutex);
            sockets_->last_error = e.what();
        }
        dlog(std::string("[NET] send failed: ") + e.what());
    }
}

std::string UDPBroadcastTransport::last_error() const {
    if (!sockets_) return {};
    std::lock_guard lock(sockets_->error_mutex);
    return sockets_->last_error;
}

void UDPBroadcastTransport::stop() {
    if (!sockets_) return;
    Sockets* s = sockets_.get();
    // Set before the close is posted, so the coroutine finds the signal when the close wakes it.
    s->stop.set();
    // Asio sockets and timers may not be used from two threads at once, so the close runs on the
    // io thread that owns them.
    asio::post(s->io, [s] {
        std::error_code ignored;
        s->rx.close(ignored);
        s->timer.cancel();
    });
    // A thread cannot join itself, so the join is left out on the receive thread.
    if (s->thread.joinable() && s->thread.get_id() != std::this_thread::get_id()) s->thread.join();
    // Taken after the join: the receive thread may be in a callback that calls send(), and holding
    // the mutex while waiting for it would deadlock.
    std::lock_guard lock(s->send_mutex);
    if (s->tx) {
        std::error_code ignored;
        s->tx->close(ignored);
        // An empty tx is what later send() calls test for; they return without doing anything.
        s->tx.reset();
    }
}

void UDPBroadcastTransport::handle_datagram(std::string_view bytes) {
    if (bytes.empty()) return;
    // split_lines reads invalid UTF-8 as U+FFFD.
    for (std::string line : split_lines(bytes)) {
        if (!tag_.empty()) {
            const std::string prefix = tag_ + SEP;
            // The separator is part of the comparison, so the tag "net" does not accept lines
            // tagged "net2".
            if (line.compare(0, prefix.size(), prefix) != 0) continue;
            line.erase(0, prefix.size());
        } else if (const auto sep = line.find(SEP); sep != std::string::npos) {
            // Without a tag of its own the station accepts lines of any tag and drops what
            // precedes the first separator.
            line.erase(0, sep + 1);
        }
        if (line.empty()) continue;
        // A failing callback costs its own line only; the receive thread goes on.
        try {
            deliver(line);
        } catch (...) {
        }
    }
}

}  // namespace velkor
