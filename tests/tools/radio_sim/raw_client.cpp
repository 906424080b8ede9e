/*
 * Talks to the simulator as a raw peer over one descriptor, either a loopback TCP socket or a
 * terminal. Outgoing frames are encoded and written whole, while incoming bytes pass through fill,
 * which polls, reads and lets the decoder add finished frames to pending_. The reading methods
 * differ in which queued frames they take, keep or drop, so the order of calls decides what a
 * later call still sees. Once a read ends or fails, eof_ stays set and only frames already queued
 * can still be returned.
 */
#include "raw_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace velkor::radiosim::test {

RawClient RawClient::tcp(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // Saved first because close may overwrite errno.
        int e = errno;
        ::close(fd);
        throw std::system_error(e, std::generic_category(), "connect");
    }
    // Without this, Nagle's algorithm could hold back a small frame while earlier data is
    // unacknowledged.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return RawClient(fd);
}

RawClient RawClient::pty(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + path);
    // Raw mode stops the terminal layer from echoing, translating or line-buffering the binary
    // frames.
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    return RawClient(fd);
}

RawClient::RawClient(RawClient&& o) noexcept
    : fd_(o.fd_), eof_(o.eof_), decoder_(std::move(o.decoder_)), pending_(std::move(o.pending_)) {
    // The moved-from object must not close the descriptor that now belongs to the new one.
    o.fd_ = -1;
}

RawClient::~RawClient() {
    if (fd_ >= 0) ::close(fd_);
}

void RawClient::send_bytes(const ByteVec& raw) {
    std::size_t off = 0;
    // A single write may take only part of the data, so the loop goes on from the first unsent
    // byte.
    while (off < raw.size()) {
        ssize_t n = ::write(fd_, raw.data() + off, raw.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "write");
        }
        off += static_cast<std::size_t>(n);
    }
}

void RawClient::send(const ByteVec& frame) {
    send_bytes(meshcore::encode_client_frame(frame));
}

// True means bytes were read, not that a frame is complete. False can mean a timeout, a failed or
// interrupted poll, or the end of the stream, so callers also look at eof_ and the clock.
bool RawClient::fill(std::chrono::steady_clock::time_point deadline) {
    if (eof_) return false;
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // poll takes a negative timeout as "wait for ever"; zero checks once and returns.
    if (left.count() < 0) left = 0ms;
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r <= 0) return false;
    std::uint8_t buf[4096];
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) {
        eof_ = true;
        return false;
    }
    decoder_.feed(meshcore::ByteSpan(buf, static_cast<std::size_t>(n)), pending_);
    return true;
}

std::optional<ByteVec> RawClient::read(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pending_.empty()) {
        // Whole milliseconds are rounded down, so with 0.6 ms left poll gets 0 and returns early.
        // The clock check keeps the loop going until the deadline has really passed.
        if (!fill(deadline) && (eof_ || std::chrono::steady_clock::now() >= deadline)) return std::nullopt;
    }
    ByteVec f = std::move(pending_.front());
    pending_.erase(pending_.begin());
    return f;
}

// With codes 88, 83, 05, 88 queued, this returns 05, drops the two before it and leaves the last
// 88.
std::optional<ByteVec> RawClient::reply(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        for (auto it = pending_.begin(); it != pending_.end(); ++it) {
            if ((*it)[0] < 0x80) {
                ByteVec f = std::move(*it);
                pending_.erase(pending_.begin(), it + 1);  // pushes before it are dropped
                return f;
            }
        }
        if (!fill(deadline) && (eof_ || std::chrono::steady_clock::now() >= deadline)) return std::nullopt;
    }
}

std::optional<ByteVec> RawClient::wait_for(std::uint8_t code, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        for (auto it = pending_.begin(); it != pending_.end(); ++it) {
            if ((*it)[0] == code) {
                ByteVec f = std::move(*it);
                // Only the match is removed, so the frames around it keep their order.
                pending_.erase(it);
                return f;
            }
        }
        if (!fill(deadline) && (eof_ || std::chrono::steady_clock::now() >= deadline)) return std::nullopt;
    }
}

std::optional<ByteVec> RawClient::ask(const ByteVec& frame, std::chrono::milliseconds timeout) {
    // The queue is not emptied first: a reply left unread from an earlier command would be
    // returned as the answer to this one.
    send(frame);
    return reply(timeout);
}

bool RawClient::closed_within(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!eof_ && std::chrono::steady_clock::now() < deadline) fill(deadline);
    return eof_;
}

std::vector<ByteVec> RawClient::collect(std::chrono::milliseconds window) {
    auto deadline = std::chrono::steady_clock::now() + window;
    while (std::chrono::steady_clock::now() < deadline && !eof_) fill(deadline);
    // Frames queued by earlier calls come out too, and pending_ is left empty.
    return std::exchange(pending_, {});
}

ByteVec app_start() {
    ByteVec f = {0x01, 0x03, ' ', ' ', ' ', ' ', ' ', ' '};
    for (char c : std::string("mccli")) f.push_back(static_cast<std::uint8_t>(c));
    return f;
}

ByteVec send_channel_text(int slot, std::uint32_t ts, const std::string& text) {
    meshcore::ByteWriter w;
    // The text starts at offset 7, after three single bytes and the four of ts.
    w.u8(0x03).u8(0).u8(static_cast<std::uint8_t>(slot)).u32(ts).text(text);
    return w.take();
}

}  // namespace velkor::radiosim::test
