// A thread-safe one-shot event that can be set, cleared, tested and waited on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace velkor {

class Event {
public:
    void set();
    void clear();
    bool is_set() const;
    void wait() const;
    // Waits until the event is set or the time has passed; true when it is set.
    bool wait_for(std::chrono::nanoseconds timeout) const;

private:
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    bool set_ = false;
};

}  // namespace velkor
