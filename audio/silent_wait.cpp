/*
 * Sleeps towards a deadline fixed once on the steady clock, so late wake-ups do not add up.
 */
#include "audio/silent_wait.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace velkor {

void SilentWait::play(const std::filesystem::path& /*file*/, double seconds, const StopSignal& stop) {
    using clock = std::chrono::steady_clock;
    if (!(seconds > 0)) return;                    // also NaN
    const double capped = std::min(seconds, 1e7);  // keeps the time arithmetic in range
    const auto end =
        clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(capped));
    while (!stop.is_set()) {
        auto now = clock::now();
        if (now >= end) return;
        // The last sleep is cut to what remains: 120 ms is slept as about 50, 50 and 20.
        std::this_thread::sleep_for(std::min<clock::duration>(POLL, end - now));
    }
}

}  // namespace velkor
