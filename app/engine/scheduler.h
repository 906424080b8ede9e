// One-shot timers on the window thread, behind an interface so that tests can run them on a
// clock of their own.
#pragma once

#include <cstdint>
#include <functional>

namespace velkor {

using TimerId = std::uint64_t;

class Scheduler {
public:
    virtual ~Scheduler() = default;
    // Runs fn once, ms milliseconds from now, on the window thread.
    virtual TimerId after(int ms, std::function<void()> fn) = 0;
    // Cancels a timer; one that has run or was cancelled already is ignored.
    virtual void cancel(TimerId id) = 0;
};

}  // namespace velkor
