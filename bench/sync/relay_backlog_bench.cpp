// A relay outage and its backlog: the relay transport queues lines while the relay refuses
// connections, then the relay comes back on a link throttled to a given rate, and the program
// times how long the backlog takes to reach it, and checks that every line arrived once.
//
//   bench_relay_backlog [outage seconds] [lines] [bytes per second]     (600, 1000, 20000)
//
// The relay is a small HTTP server on 127.0.0.1 and an ephemeral port, in this program. It
// serves one connection at a time and reads every request and writes every answer at the given
// rate, so that posts and polls share one slow link. While it is down its port refuses
// connections.
#include <algorithm>
#include <array>
#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sync/transports/cell_transport.h"

namespace velkor {
namespace {

using Clock = std::chrono::steady_clock;
using asio::ip::tcp;

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// Keeps a connection's bytes to `rate` per second, in steps of 1 kB.
class Throttle {
public:
    explicit Throttle(double rate) : rate_(rate), start_(Clock::now()) {}
    void pass(std::size_t bytes) {
        sent_ += bytes;
        const auto due = start_ + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(static_cast<double>(sent_) / rate_));
        std::this_thread::sleep_until(due);
    }

private:
    double rate_;
    Clock::time_point start_;
    std::size_t sent_ = 0;
};

class SlowRelay {
public:
    explicit SlowRelay(double rate) : rate_(rate) {
        tcp::acceptor probe(io_, {asio::ip::make_address_v4("127.0.0.1"), 0});
        port_ = probe.local_endpoint().port();
    }
    ~SlowRelay() {
        running_ = false;
        if (thread_.joinable()) {
            // Closing a listening socket does not end a blocking accept: one last connection does.
            std::error_code ignored;
            tcp::socket wake(io_);
            wake.connect({asio::ip::make_address_v4("127.0.0.1"), port_}, ignored);
            thread_.join();
        }
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Starts listening on the port (the relay comes back).
    void come_up() {
        acceptor_.emplace(io_);
        acceptor_->open(tcp::v4());
        acceptor_->set_option(tcp::acceptor::reuse_address(true));
        acceptor_->bind({asio::ip::make_address_v4("127.0.0.1"), port_});
        acceptor_->listen();
        thread_ = std::thread([this] { serve(); });
    }

    // Stored lines and how often each came.
    std::map<std::string, int> stored() const {
        std::lock_guard lock(m_);
        return stored_;
    }
    std::size_t stored_count() const {
        std::lock_guard lock(m_);
        return stored_total_;
    }
    int posts() const { return posts_.load(); }
    Clock::time_point first_post() const {
        std::lock_guard lock(m_);
        return first_post_;
    }

private:
    void serve() {
        while (running_) {
            tcp::socket sock(io_);
            std::error_code ec;
            acceptor_->accept(sock, ec);
            if (ec || !running_) return;
            try {
                handle(sock);
            } catch (const std::exception&) {
                // A client that gave up (its time-out): the next one.
            }
        }
    }

    void handle(tcp::socket& sock) {
        Throttle link(rate_);
        std::string data;
        std::array<char, 1024> buf;
        std::size_t head_end = std::string::npos;
        std::size_t length = 0;
        for (;;) {
            const std::size_t n = sock.read_some(asio::buffer(buf));
            link.pass(n);
            data.append(buf.data(), n);
            if (head_end == std::string::npos) {
                head_end = data.find("\r\n\r\n");
                if (head_end == std::string::npos) continue;
                const auto at = data.find("Content-Length: ");
                if (at != std::string::npos && at < head_end) length = std::stoul(data.substr(at + 16));
            }
            if (data.size() >= head_end + 4 + length) break;
        }
        const std::string body = data.substr(head_end + 4, length);
        std::string answer = "{\"messages\": [], \"cursor\": 0, \"station_count\": 1}";
        if (data.rfind("POST ", 0) == 0) {
            const auto doc = nlohmann::json::parse(body);
            std::lock_guard lock(m_);
            if (posts_++ == 0) first_post_ = Clock::now();
            for (const auto& e : doc.at("events")) {
                ++stored_[e.get<std::string>()];
                ++stored_total_;
            }
            answer = "{\"ok\": true}";
        }
        const std::string out = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(answer.size()) + "\r\nConnection: close\r\n\r\n" + answer;
        for (std::size_t i = 0; i < out.size(); i += 1024) {
            const std::size_t n = std::min<std::size_t>(1024, out.size() - i);
            asio::write(sock, asio::buffer(out.data() + i, n));
            link.pass(n);
        }
        std::error_code ignored;
        sock.shutdown(tcp::socket::shutdown_both, ignored);
    }

    const double rate_;
    asio::io_context io_;
    unsigned short port_ = 0;
    std::optional<tcp::acceptor> acceptor_;
    std::thread thread_;
    std::atomic<bool> running_{true};
    std::atomic<int> posts_{0};
    mutable std::mutex m_;
    std::map<std::string, int> stored_;
    std::size_t stored_total_ = 0;
    Clock::time_point first_post_{};
};

int run(double outage, int lines, double rate) {
    std::printf("relay backlog: outage %.0f s, %d lines, link %.0f bytes/s; load average %s\n", outage, lines,
                rate, load_average().c_str());
    SlowRelay relay(rate);
    CellTransport cell("CVFD", "Spring Race 2025", "Finish", relay.url());  // the shipped settings
    cell.start();

    std::vector<std::string> sent;
    for (int i = 1; i <= lines; ++i) {
        sent.push_back("v1|Finish|" + std::to_string(i) + "|1765800000|" + std::to_string(1000 + i) +
                       "|Finish line|08:" + std::to_string(10 + i % 50) +
                       "|09:" + std::to_string(10 + i % 50) + "|1|checked by the finish tent");
        cell.send(sent.back());
    }
    const auto down_since = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(outage));
    std::printf("queued after the outage: %zu lines (last error: %s)\n", cell.queued(),
                cell.last_error().c_str());

    const auto back = Clock::now();
    relay.come_up();
    const auto limit = back + std::chrono::seconds(600);
    while (relay.stored_count() < static_cast<std::size_t>(lines) && Clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double drained = seconds_since(back);
    const double first = std::chrono::duration<double>(relay.first_post() - back).count();
    std::this_thread::sleep_for(std::chrono::seconds(2));  // anything sent twice would come now
    cell.stop();

    const auto stored = relay.stored();
    int lost = 0, doubled = 0;
    for (const auto& l : sent) {
        const auto it = stored.find(l);
        if (it == stored.end())
            ++lost;
        else if (it->second > 1)
            doubled += it->second - 1;
    }
    std::printf(
        "relay down %.0f s; back: first post after %.1f s (the retry wait), all %zu lines stored after "
        "%.1f s (%.1f s of posting) in %d posts; lost %d, doubled %d; load average %s\n",
        std::chrono::duration<double>(back - down_since).count(), first, relay.stored_count(), drained,
        drained - first, relay.posts(), lost, doubled, load_average().c_str());
    return lost == 0 && doubled == 0 ? 0 : 1;
}

}  // namespace
}  // namespace velkor

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const double outage = argc > 1 ? std::atof(argv[1]) : 600.0;
    const int lines = argc > 2 ? std::atoi(argv[2]) : 1000;
    const double rate = argc > 3 ? std::atof(argv[3]) : 20000.0;
    return velkor::run(outage, lines, rate);
}
