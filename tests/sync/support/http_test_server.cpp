/*
 * Runs small HTTP servers on the loopback address for tests of network clients. Each server owns
 * an io_context with one thread, and its accept loop hands new connections on: one server reads a
 * request, calls the test's handler and replies, the other merely keeps the connection open. Work
 * on the acceptor after start-up is posted to that thread, since Asio sockets must not be used
 * from two threads at once. What test threads read meanwhile is guarded by a mutex or is atomic. A
 * server can be taken down and brought back on the same port.
 */
#include "http_test_server.h"

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <atomic>
#include <cctype>
#include <charconv>
#include <future>
#include <thread>

// GCC 12 with the sanitizers reports Asio's own coroutine-frame allocator as a
// mismatched new/delete pair at the end of every coroutine; it is not.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace velkor::testing {

namespace {

std::string lower(std::string s) {
    // The cast matters: tolower() is undefined for negative values, which a plain char may hold.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim_ascii(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return std::string(s);
}

// Decodes form and query text: '+' becomes a space and "%41" becomes 'A'. A '%' without two hex
// digits behind it is kept as it is.
std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size()) {
            int v = 0;
            auto [p, ec] = std::from_chars(s.data() + i + 1, s.data() + i + 3, v, 16);
            // Both digits must have been read. For "%4g" the conversion succeeds but stops after
            // the 4, so the '%' is kept as text.
            if (ec == std::errc() && p == s.data() + i + 3) {
                out += static_cast<char>(v);
                i += 2;
            } else {
                out += s[i];
            }
        } else {
            out += s[i];
        }
    }
    return out;
}

const char* reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 403:
            return "Forbidden";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 307:
            return "Temporary Redirect";
        case 404:
            return "Not Found";
        case 413:
            return "Content Too Large";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

}  // namespace

// Names are stored in lower case and compared exactly, so ask for "x-cv-token", not "X-CV-Token".
// A missing header and an empty one both give an empty string.
std::string HttpExchange::header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        if (k == name) return v;
    }
    return {};
}

// Splits at '&' before decoding, so an encoded %26 or %3D inside a value does not split it.
// "a=1&b" gives a with "1" and b with an empty value.
std::vector<std::pair<std::string, std::string>> HttpExchange::fields(std::string_view encoded) {
    std::vector<std::pair<std::string, std::string>> out;
    while (!encoded.empty()) {
        const auto amp = encoded.find('&');
        const std::string_view part = encoded.substr(0, amp);
        const auto eq = part.find('=');
        out.emplace_back(percent_decode(part.substr(0, eq)),
                         eq == std::string_view::npos ? std::string() : percent_decode(part.substr(eq + 1)));
        if (amp == std::string_view::npos) break;
        encoded.remove_prefix(amp + 1);
    }
    return out;
}

// The first match wins if a name is repeated.
std::string HttpExchange::field(std::string_view encoded, std::string_view name) {
    for (const auto& [k, v] : fields(encoded)) {
        if (k == name) return v;
    }
    return {};
}

struct TestHttpServer::Impl {
    HttpHandler handler;
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor{io};
    unsigned short port = 0;
    std::thread thread;
    mutable std::mutex m;
    std::vector<HttpExchange> seen;
    // Keeps io.run() from returning while the acceptor is closed. Without it the thread would end
    // after go_down(), and the job posted by come_back() would wait forever.
    std::shared_ptr<asio::executor_work_guard<asio::io_context::executor_type>> work =
        std::make_shared<asio::executor_work_guard<asio::io_context::executor_type>>(io.get_executor());

    void listen() {
        acceptor.open(asio::ip::tcp::v4());
        acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true));
        // The port is 0 the first time, so the system picks a free one. It is then kept, and a
        // later call binds the same port, so URLs given out earlier still work.
        acceptor.bind({asio::ip::make_address_v4("127.0.0.1"), port});
        acceptor.listen();
        port = acceptor.local_endpoint().port();
        asio::co_spawn(io, accept_loop(), asio::detached);
    }

    asio::awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, sock] =
                co_await acceptor.async_accept(asio::experimental::as_tuple(asio::use_awaitable));
            if (ec) co_return;  // closed by go_down() or the destructor
            // Connections get their own coroutine, so a slow client does not hold up accepting.
            // They share one thread, and handler calls therefore never overlap.
            asio::co_spawn(io, serve(std::move(sock)), asio::detached);
        }
    }

    asio::awaitable<void> serve(asio::ip::tcp::socket sock) {
        using asio::experimental::as_tuple;
        std::string buf;
        auto [ec, n] = co_await asio::async_read_until(sock, asio::dynamic_buffer(buf), "\r\n\r\n",
                                                       as_tuple(asio::use_awaitable));
        if (ec) co_return;
        HttpExchange ex;
        const std::string head = buf.substr(0, n);
        // The read may go past the blank line. n counts up to and including it, so whatever
        // follows is already the start of the body.
        std::string rest = buf.substr(n);
        std::size_t pos = head.find("\r\n");
        const std::string request_line = head.substr(0, pos);
        const auto sp1 = request_line.find(' ');
        const auto sp2 = request_line.find(' ', sp1 + 1);
        ex.method = request_line.substr(0, sp1);
        ex.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
        const auto q = ex.target.find('?');
        ex.path = ex.target.substr(0, q);
        ex.query = q == std::string::npos ? std::string() : ex.target.substr(q + 1);
        std::size_t length = 0;
        // pos stands on the line break before the next header. The head ends in two line breaks,
        // so the last round finds an empty line and stops.
        while (pos + 2 < head.size()) {
            const auto next = head.find("\r\n", pos + 2);
            const std::string line = head.substr(pos + 2, next - pos - 2);
            pos = next;
            if (line.empty()) break;
            const auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string name = lower(line.substr(0, colon));
            std::string value = trim_ascii(line.substr(colon + 1));
            if (name == "content-length") length = std::stoul(value);
            ex.headers.emplace_back(std::move(name), std::move(value));
        }
        // Reads just the missing part: with a length of 10 and 4 bytes already here, 6 more are
        // awaited. Waiting for 10 would hang, as the client has nothing else to send.
        if (rest.size() < length) {
            const std::size_t have = rest.size();
            rest.resize(length);
            auto [ec2, m2] = co_await asio::async_read(sock, asio::buffer(rest.data() + have, length - have),
                                                       as_tuple(asio::use_awaitable));
            if (ec2) co_return;
        }
        ex.body = rest.substr(0, length);
        // Kept before the handler runs: whatever the handler makes visible to a test (a post
        // recorded by a fake server) then implies that the request is in the list too.
        {
            std::lock_guard lock(m);
            seen.push_back(ex);
        }
        HttpReply reply;
        // An exception from the handler reaches the client as a 500 with its text, so a mistake in
        // a fake service shows up in the test instead of as a dropped connection.
        try {
            reply = handler(ex);
        } catch (const std::exception& e) {
            reply = HttpReply{500, e.what(), "text/plain"};
        }
        // One request per connection: the reply says so, and the socket is closed after it.
        const std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) +
                                "\r\nContent-Type: " + reply.content_type +
                                "\r\nContent-Length: " + std::to_string(reply.body.size()) +
                                "\r\nConnection: close\r\n\r\n" + reply.body;
        co_await asio::async_write(sock, asio::buffer(out), as_tuple(asio::use_awaitable));
        std::error_code ignored;
        sock.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        sock.close(ignored);
    }

    // Runs f on the server thread and waits for it.
    void run_there(std::function<void()> f) {
        // Locals can be captured by reference because this call waits for the job. It must not be
        // called from a handler: the server thread would wait for a job that only it can run. An
        // exception from f is thrown again here.
        std::promise<void> done;
        asio::post(io, [&] {
            try {
                f();
                done.set_value();
            } catch (...) {
                done.set_exception(std::current_exception());
            }
        });
        done.get_future().get();
    }
};

TestHttpServer::TestHttpServer(HttpHandler handler) : impl_(std::make_unique<Impl>()) {
    impl_->handler = std::move(handler);
    // Listening starts before the thread does, so the port is known once the constructor returns,
    // clients can connect at once, and a failed bind throws to the caller.
    impl_->listen();
    impl_->thread = std::thread([i = impl_.get()] { i->io.run(); });
}

// The order counts: run_there() needs a running loop, so the acceptor is closed before the loop is
// stopped. After join() the handler is not called again, which lets an owner destroy what the
// handler uses.
TestHttpServer::~TestHttpServer() {
    impl_->run_there([i = impl_.get()] {
        std::error_code ignored;
        i->acceptor.close(ignored);
    });
    impl_->work.reset();
    impl_->io.stop();
    impl_->thread.join();
}

unsigned short TestHttpServer::port() const {
    return impl_->port;
}

std::string TestHttpServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(impl_->port) + std::string(path);
}

// Closing the acceptor ends the accept loop, so new connections are refused. Those already
// accepted are still served.
void TestHttpServer::go_down() {
    impl_->run_there([i = impl_.get()] {
        std::error_code ignored;
        i->acceptor.close(ignored);
    });
}

// Needs go_down() first: opening an acceptor that is still open throws, and run_there() passes
// that on.
void TestHttpServer::come_back() {
    impl_->run_there([i = impl_.get()] { i->listen(); });
}

std::vector<HttpExchange> TestHttpServer::requests() const {
    std::lock_guard lock(impl_->m);
    return impl_->seen;
}

struct SilentServer::Impl {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor{io};
    std::vector<asio::ip::tcp::socket> held;  // server thread only
    std::atomic<int> accepted{0};
    unsigned short port = 0;
    std::thread thread;

    asio::awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, sock] =
                co_await acceptor.async_accept(asio::experimental::as_tuple(asio::use_awaitable));
            if (ec) co_return;
            // The socket must be kept, as destroying it would close the connection and the client
            // would see an end instead of silence.
            held.push_back(std::move(sock));
            ++accepted;
        }
    }
};

SilentServer::SilentServer() : impl_(std::make_unique<Impl>()) {
    Impl& i = *impl_;
    i.acceptor.open(asio::ip::tcp::v4());
    i.acceptor.bind({asio::ip::make_address_v4("127.0.0.1"), 0});
    i.acceptor.listen();
    i.port = i.acceptor.local_endpoint().port();
    asio::co_spawn(i.io, i.accept_loop(), asio::detached);
    // No work guard is needed here, as the pending accept keeps the loop running until the
    // destructor closes the acceptor.
    i.thread = std::thread([&i] { i.io.run(); });
}

SilentServer::~SilentServer() {
    Impl& i = *impl_;
    // Closed on the server thread because the accept loop may be adding to held at this moment.
    asio::post(i.io, [&i] {
        std::error_code ignored;
        i.acceptor.close(ignored);
        for (auto& s : i.held) s.close(ignored);
    });
    i.thread.join();  // the loop ends once the acceptor and the sockets are closed
}

std::string SilentServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(impl_->port) + std::string(path);
}

int SilentServer::accepted() const {
    return impl_->accepted.load();
}

}  // namespace velkor::testing
