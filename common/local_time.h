// The conversion of a moment to local time, the one platform call every module that stamps local
// times shares (local_time_posix.cpp, local_time_win.cpp): the plain localtime's static buffer is
// shared by every thread, so each platform's reentrant form is used instead.
#pragma once

#include <ctime>

namespace velkor {

// The local broken-down time of a moment.
std::tm local_tm(std::time_t t);

}  // namespace velkor
