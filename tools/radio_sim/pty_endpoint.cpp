/*
 * Carries one radio's frames over the master end of a pseudo-terminal and works out from the
 * hang-up flag whether a client has the slave end open. open_terminal starts a polling cycle; when
 * check finds a client it starts read_more, and a read or write error leads through went_away back
 * to polling. send queues frames for write_next, which writes them one at a time. Replacing or
 * closing the terminal raises generation_, which makes handlers of the old one return without
 * effect.
 */
#include "tools/radio_sim/pty_endpoint.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace velkor::radiosim {

namespace {

// The master gives no event when a client opens the slave, so it is polled; a client is noticed
// about 20 ms after opening at the latest, if the thread is not busy.
constexpr auto kCheckInterval = std::chrono::milliseconds(20);
constexpr std::size_t kMaxQueuedFrames = 1024;

// Reads errno, so nothing that may change it can stand between the failed call and this one.
[[noreturn]] void fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Opens and closes the slave end once: from then on the master reports a
// hang-up whenever no process has the terminal open. Any bytes left for the
// slave are read and discarded on the way.
void drain_slave(const std::string& path) {
    // O_NONBLOCK makes the read loop end once nothing is left instead of waiting; O_NOCTTY keeps
    // the terminal from becoming the process's controlling one.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return;
    char junk[512];
    while (::read(fd, junk, sizeof junk) > 0) {
    }
    ::close(fd);
}

}  // namespace

PtyEndpoint::PtyEndpoint(asio::io_context& io, std::string symlink, FrameHandler on_frame, LogHandler log)
    : io_(io),
      symlink_(std::move(symlink)),
      on_frame_(std::move(on_frame)),
      log_(std::move(log)),
      timer_(io) {
    open_terminal();
}

PtyEndpoint::~PtyEndpoint() {
    stop();
}

void PtyEndpoint::open_terminal() {
    int fd = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (fd < 0) fail("posix_openpt");
    if (::grantpt(fd) != 0 || ::unlockpt(fd) != 0) {
        // close may overwrite errno, which fail reports.
        int e = errno;
        ::close(fd);
        errno = e;
        fail("grantpt/unlockpt");
    }
    char name[128];
    if (::ptsname_r(fd, name, sizeof name) != 0) {
        int e = errno;
        ::close(fd);
        errno = e;
        fail("ptsname");
    }
    path_ = name;
    termios t{};
    if (::tcgetattr(fd, &t) == 0) {
        ::cfmakeraw(&t);
        ::cfsetispeed(&t, B115200);
        ::cfsetospeed(&t, B115200);
        ::tcsetattr(fd, TCSANOW, &t);
    }
    master_ = std::make_unique<asio::posix::stream_descriptor>(io_, fd);
    master_->non_blocking(true);
    // Without this the first check would see no hang-up on the fresh terminal and take it for one
    // opened by a client.
    drain_slave(path_);
    if (!symlink_.empty()) {
        ::unlink(symlink_.c_str());
        // A failure is only logged, as the terminal can still be reached by its own path.
        if (::symlink(path_.c_str(), symlink_.c_str()) != 0)
            log_("cannot make symlink " + symlink_ + " -> " + path_);
    }
    open_ = false;
    decoder_.reset();
    ++*generation_;
    schedule_check();
}

void PtyEndpoint::close_terminal() {
    ++*generation_;
    asio::error_code ec;
    timer_.cancel();
    if (master_) master_->close(ec);
    master_.reset();
    open_ = false;
    // Reset here because handlers of the old generation return before they clear these flags; left
    // set, they would block reading and writing on the next terminal.
    reading_ = false;
    writing_ = false;
    out_.clear();
}

void PtyEndpoint::stop() {
    if (stopped_) return;
    stopped_ = true;
    close_terminal();
    if (!symlink_.empty()) ::unlink(symlink_.c_str());
}

void PtyEndpoint::hangup() {
    if (stopped_) return;
    close_terminal();
    open_terminal();
    log_("pty hung up; new terminal " + path_ + (symlink_.empty() ? "" : " (symlink " + symlink_ + ")"));
}

void PtyEndpoint::schedule_check() {
    // The handler shares the counter, so it can compare generations even after the endpoint is
    // gone; that test comes before any member is read.
    auto gen = generation_;
    int mine = *gen;
    timer_.expires_after(kCheckInterval);
    timer_.async_wait([this, gen, mine](asio::error_code ec) {
        if (ec || *gen != mine || stopped_) return;
        check();
    });
}

void PtyEndpoint::check() {
    // Polls with a zero timeout, so the io thread is not held up.
    pollfd p{master_->native_handle(), POLLIN, 0};
    ::poll(&p, 1, 0);
    if (p.revents & POLLHUP) {
        schedule_check();
        return;
    }
    open_ = true;
    log_("pty " + path_ + " opened by a client");
    read_more();
}

void PtyEndpoint::went_away() {
    // A read and a write can both fail on the same hang-up; the second finds open_ false and
    // changes nothing.
    if (!open_) return;
    open_ = false;
    out_.clear();
    decoder_.reset();
    log_("pty " + path_ + " closed by the client");
    drain_slave(path_);
    schedule_check();
}

void PtyEndpoint::read_more() {
    // One read at a time, because buf_ is shared between reads.
    if (reading_ || !open_) return;
    reading_ = true;
    auto gen = generation_;
    int mine = *gen;
    master_->async_read_some(asio::buffer(buf_), [this, gen, mine](asio::error_code ec, std::size_t n) {
        if (*gen != mine || stopped_) return;
        reading_ = false;
        if (ec) {
            went_away();
            return;
        }
        std::vector<meshcore::ByteVec> frames;
        decoder_.feed(meshcore::ByteSpan(buf_, n), frames);
        for (auto& f : frames) {
            on_frame_(std::move(f));
            // The frame handler may have hung up or stopped the endpoint; the remaining frames
            // belong to the old terminal and are dropped.
            if (*gen != mine || stopped_) return;
        }
        read_more();
    });
}

void PtyEndpoint::send(const meshcore::ByteVec& wire) {
    if (!open_ || !master_) return;
    if (out_.size() >= kMaxQueuedFrames) return;  // nobody reads: like USB, no flow control
    out_.push_back(wire);
    if (!writing_) write_next();
}

void PtyEndpoint::write_next() {
    if (out_.empty() || !open_) {
        writing_ = false;
        return;
    }
    writing_ = true;
    auto gen = generation_;
    int mine = *gen;
    asio::async_write(*master_, asio::buffer(out_.front()),
                      [this, gen, mine](asio::error_code ec, std::size_t) {
                          if (*gen != mine || stopped_) return;
                          if (!out_.empty()) out_.pop_front();
                          if (ec) {
                              writing_ = false;
                              went_away();
                              return;
                          }
                          write_next();
                      });
}

}  // namespace velkor::radiosim
