// Where the sync module reads the time and waits: the wall clock in whole seconds and
// whole milliseconds since the Unix epoch, and a sleep on the caller's thread.
// Tests hand in their own functions so that stamps and message ids are exact.
#pragma once

#include <cstdint>
#include <functional>

namespace velkor {

struct SyncClock {
    std::function<std::int64_t()> seconds;  // wall clock, whole seconds since the epoch
    std::function<std::int64_t()> millis;   // wall clock, whole milliseconds since the epoch
    std::function<void(double)> sleep;      // waits that many seconds on the calling thread

    // The system's wall clock and a real sleep.
    static SyncClock system();
};

}  // namespace velkor
