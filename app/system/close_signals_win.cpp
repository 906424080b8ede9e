#include <windows.h>

#include <QMetaObject>
#include <QObject>
#include <mutex>
#include <string>
#include <utility>

#include "app/system/close_signals.h"
#include "common/diag.h"

// The console's control events (Ctrl+C, Ctrl+Break, the console window closed, log-off,
// shut-down) stand for SIGINT and SIGTERM here. A WM_CLOSE sent to the window (taskkill without
// /F) needs nothing of ours: the window toolkit turns it into the window's own close request.
//
// Threads: the system calls the handler on a thread it creates for the event; the handler posts
// the request to the window thread's event loop through a QObject that lives there. For the
// events after which the system ends the process as soon as the handler returns (console closed,
// log-off, shut-down), the handler waits, bounded by the time the system allows, until this
// object is destroyed at the end of the close sequence.

namespace velkor {

struct CloseSignals::Impl {
    std::function<void()> on_request;
    QObject context;          // lives on the window thread: the target of the posted requests
    HANDLE closed = nullptr;  // manual-reset event, set when the owner is destroyed
    bool installed = false;

    // The one CloseSignals of the process, as the handler's thread finds it.
    static std::mutex mutex;
    static Impl* active;

    static BOOL WINAPI on_event(DWORD type) {
        HANDLE closed = nullptr;
        {
            std::lock_guard lock(Impl::mutex);
            Impl* self = active;
            if (!self) return FALSE;
            QMetaObject::invokeMethod(
                &self->context,
                [self]() {
                    if (self->on_request) self->on_request();
                },
                Qt::QueuedConnection);
            closed = self->closed;
        }
        if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
            // The system allows about five seconds before it ends the process anyway.
            ::WaitForSingleObject(closed, 4500);
        }
        return TRUE;
    }
};

std::mutex CloseSignals::Impl::mutex;
CloseSignals::Impl* CloseSignals::Impl::active = nullptr;

CloseSignals::CloseSignals(std::function<void()> on_request) : impl_(std::make_unique<Impl>()) {
    impl_->on_request = std::move(on_request);
    impl_->closed = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    {
        std::lock_guard lock(Impl::mutex);
        Impl::active = impl_.get();
    }
    if (!impl_->closed || !::SetConsoleCtrlHandler(&Impl::on_event, TRUE)) {
        diag("STARTUP", "close requests from the console unavailable: Windows error " +
                            std::to_string(::GetLastError()));
        std::lock_guard lock(Impl::mutex);
        Impl::active = nullptr;
        return;
    }
    impl_->installed = true;
}

CloseSignals::~CloseSignals() {
    {
        std::lock_guard lock(Impl::mutex);
        if (Impl::active == impl_.get()) Impl::active = nullptr;
    }
    if (impl_->installed) ::SetConsoleCtrlHandler(&Impl::on_event, FALSE);
    // The handler's thread (a console closing) may go on now: the close sequence is over.
    if (impl_->closed) {
        ::SetEvent(impl_->closed);
        // Left open: a handler still waiting on it may hold it after this object has gone.
    }
}

}  // namespace velkor
