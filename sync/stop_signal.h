// A one-shot stop signal that doubles as the interruptible wait of a transport's background
// threads. Any thread may set it or wait on it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace velkor {

class StopSignal {
public:
    void set();
    bool is_set() const { return set_.load(); }
    // Waits up to `seconds` or until the signal is set; true when it is set.
    bool wait_for(double seconds);
    // The flag itself, for code that can only poll (an HTTP transfer's progress check).
    const std::atomic<bool>& flag() const { return set_; }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::atomic<bool> set_{false};
};

}  // namespace velkor
