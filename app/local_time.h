// The local wall-clock time as the terminal shows it. The conversion to local time is the
// platform's (local_time_posix.cpp, local_time_win.cpp); the formats are shared.
#pragma once

#include <ctime>
#include <string>

namespace velkor {

// The local broken-down time of a moment.
std::tm local_tm(std::time_t t);

// The time of day now, "HH:MM:SS" (Net log lines).
std::string clock_hms();
// The time of day of a moment, "HH:MM:SS", with the date in front ("YYYY-MM-DD HH:MM:SS") when
// it is not today.
std::string clock_hms_of(std::time_t t);
// Date and time now followed by two blanks, "YYYY-MM-DD HH:MM:SS  " (log stamps).
std::string log_stamp();

}  // namespace velkor
