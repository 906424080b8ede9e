// The terminal's one monotonic clock, in seconds: every keying time and every time the window
// measures comes from it, so times taken in different parts compare.
#pragma once

#include <chrono>

namespace velkor {

inline double monotonic_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace velkor
