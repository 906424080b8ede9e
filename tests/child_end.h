// Ending a test's child process within a bound, for every suite that starts one.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

namespace velkor::testing {

// Ends a child: `first_signal` (SIGTERM), then SIGKILL once `limit` has passed; returns when it
// is reaped, with its wait status (0 for none).
inline int end_child(pid_t pid, std::chrono::milliseconds limit, int first_signal = SIGTERM) {
    if (pid <= 0) return 0;
    ::kill(pid, SIGCONT);  // a stopped child cannot act on the signal
    ::kill(pid, first_signal);
    const auto until = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status;
}

}  // namespace velkor::testing
