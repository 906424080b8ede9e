#include "common/local_time.h"

namespace velkor {

std::tm local_tm(std::time_t t) {
    std::tm tm{};
    // localtime_r: the plain localtime's static buffer is shared by every thread.
    localtime_r(&t, &tm);
    return tm;
}

}  // namespace velkor
