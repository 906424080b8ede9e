#include "common/local_time.h"

namespace velkor {

std::tm local_tm(std::time_t t) {
    std::tm tm{};
    // localtime_s: the plain localtime's static buffer is shared by every thread.
    localtime_s(&tm, &t);
    return tm;
}

}  // namespace velkor
