/*
 * Carries SIGTERM and SIGINT from the handler to the Qt event loop through a non-blocking pipe.
 * The constructor attaches a notifier to the read end and then installs the handlers, saving the
 * previous ones; the handler writes a byte, and the notifier's slot calls on_request. The
 * destructor puts the old handlers back before it closes the pipe.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <system_error>
#include <utility>

#include "app/system/close_signals.h"
#include "common/diag.h"

namespace velkor {

namespace {

// The write end of the pipe, read by the signal handler (only one CloseSignals at a time).
volatile sig_atomic_t g_write_fd = -1;

void on_signal(int) {
    // write may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const char byte = 1;
    // A full pipe already holds a request: nothing is lost by a failed write.
    if (g_write_fd >= 0 && ::write(g_write_fd, &byte, 1) < 0) {
    }
    errno = saved;
}

}  // namespace

struct CloseSignals::Impl {
    int fds[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier;
    struct sigaction old_term {};
    struct sigaction old_int {};
    bool installed = false;
};

CloseSignals::CloseSignals(std::function<void()> on_request) : impl_(std::make_unique<Impl>()) {
    if (::pipe2(impl_->fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        diag("STARTUP", "close requests by signal unavailable: " +
                            describe(std::system_error(errno, std::generic_category())));
        return;
    }
    impl_->notifier = std::make_unique<QSocketNotifier>(impl_->fds[0], QSocketNotifier::Read);
    QObject::connect(impl_->notifier.get(), &QSocketNotifier::activated, impl_->notifier.get(),
                     [fd = impl_->fds[0], on_request = std::move(on_request)]() {
                         char buf[16];
                         // Several signals that arrive before the loop runs are emptied together
                         // and give one request; O_NONBLOCK makes the last read fail instead of
                         // blocking the window thread.
                         while (::read(fd, buf, sizeof buf) > 0) {
                         }
                         if (on_request) on_request();
                     });
    // Set before the handlers go in, so that the first signal finds a pipe to write to.
    g_write_fd = impl_->fds[1];
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, &impl_->old_term);
    ::sigaction(SIGINT, &sa, &impl_->old_int);
    impl_->installed = true;
}

CloseSignals::~CloseSignals() {
    if (impl_->installed) {
        ::sigaction(SIGTERM, &impl_->old_term, nullptr);
        ::sigaction(SIGINT, &impl_->old_int, nullptr);
        g_write_fd = -1;
    }
    impl_->notifier.reset();
    for (int fd : impl_->fds)
        if (fd >= 0) ::close(fd);
}

}  // namespace velkor
