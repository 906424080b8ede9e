// The local wall-clock time as the terminal shows it; the conversion to local time is the
// platform's (common/local_time.h).
#pragma once

#include <string>

#include "common/local_time.h"

namespace velkor {

// The time of day now, "HH:MM:SS" (Net log lines).
std::string clock_hms();
// The time of day of a moment, "HH:MM:SS", with the date in front ("YYYY-MM-DD HH:MM:SS") when
// it is not today.
std::string clock_hms_of(std::time_t t);
// Date and time now followed by two blanks, "YYYY-MM-DD HH:MM:SS  " (log stamps).
std::string log_stamp();

}  // namespace velkor
