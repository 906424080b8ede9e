/*
 * Fills a SyncClock's functions from std::chrono; the two time readings follow adjustments of the
 * system clock and can therefore step backwards.
 */
#include "sync/sync_clock.h"

#include <chrono>
#include <thread>

namespace velkor {

SyncClock SyncClock::system() {
    using namespace std::chrono;
    SyncClock c;
    c.seconds = [] {
        return static_cast<std::int64_t>(
            duration_cast<std::chrono::seconds>(system_clock::now().time_since_epoch()).count());
    };
    c.millis = [] {
        return static_cast<std::int64_t>(
            duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
    };
    c.sleep = [](double s) {
        // A zero or negative wait returns at once.
        if (s > 0) std::this_thread::sleep_for(duration<double>(s));
    };
    return c;
}

}  // namespace velkor
