// The system's requests to end the program (SIGTERM, SIGINT) turned into the window's normal
// close request, so that they end it the way the title bar's close button does: settings saved,
// a held link stopped, the player closed and its scratch folder removed, exit status 0.
//
// Threads: the signal handler only writes one byte to a pipe (async-signal-safe); the window
// thread's event loop reads it and calls on_request there. A request that arrives before the
// event loop runs waits in the pipe until it does.
#pragma once

#include <functional>
#include <memory>

namespace velkor {

class CloseSignals {
public:
    // Installs the handlers; create it on the window thread after the application object.
    explicit CloseSignals(std::function<void()> on_request);
    ~CloseSignals();
    CloseSignals(const CloseSignals&) = delete;
    CloseSignals& operator=(const CloseSignals&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velkor
