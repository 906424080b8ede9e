// The one monotonic high-resolution clock that every keying time comes from, in seconds.
#pragma once

#include <chrono>

namespace velkor {

inline double keying_now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace velkor
