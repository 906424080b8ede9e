#include "common/stop_signal.h"

namespace velkor {

void StopSignal::set() {
    {
        // Under the lock, so a waiter between its test and its sleep cannot miss the wake-up.
        std::lock_guard lock(m_);
        set_ = true;
    }
    cv_.notify_all();
}

void StopSignal::clear() {
    std::lock_guard lock(m_);
    set_ = false;
}

void StopSignal::wait() const {
    std::unique_lock lock(m_);
    cv_.wait(lock, [this] { return set_.load(); });
}

bool StopSignal::wait_for(std::chrono::duration<double> timeout) const {
    std::unique_lock lock(m_);
    if (timeout.count() > 0) cv_.wait_for(lock, timeout, [this] { return set_.load(); });
    return set_.load();
}

}  // namespace velkor
