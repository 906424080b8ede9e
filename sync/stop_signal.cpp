/*
 * set() changes the flag under the mutex that wait_for() holds while testing it, so no wake-up
 * falls between test and sleep.
 */
#include "sync/stop_signal.h"

#include <chrono>

namespace velkor {

void StopSignal::set() {
    {
        std::lock_guard lock(m_);
        set_ = true;
    }
    cv_.notify_all();
}

bool StopSignal::wait_for(double seconds) {
    std::unique_lock lock(m_);
    if (seconds > 0) {
        cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return set_.load(); });
    }
    return set_.load();
}

}  // namespace velkor
