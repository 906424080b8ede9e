/*
 * Keeps one flag under a mutex and wakes every waiter when it is set.
 */
#include "audio/stop_signal.h"

namespace velkor {

void StopSignal::set() {
    {
        std::lock_guard lock(m_);
        set_ = true;
    }
    cv_.notify_all();
}

void StopSignal::clear() {
    std::lock_guard lock(m_);
    set_ = false;
}

bool StopSignal::is_set() const {
    std::lock_guard lock(m_);
    return set_;
}

void StopSignal::wait() const {
    std::unique_lock lock(m_);
    // The predicate is tested before sleeping, so a flag already set returns at once and spurious
    // wake-ups are ignored.
    cv_.wait(lock, [this] { return set_; });
}

bool StopSignal::wait_for(std::chrono::nanoseconds timeout) const {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, timeout, [this] { return set_; });
}

}  // namespace velkor
