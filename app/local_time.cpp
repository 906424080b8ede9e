/*
 * Formats the current local time for clock displays and log stamps through one shared strftime
 * helper.
 */
#include "app/local_time.h"

namespace velkor {

namespace {

std::string format_now(const char* format) {
    const std::tm tm = local_tm(std::time(nullptr));
    char buf[64];
    const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    // strftime returns 0 when the result does not fit, which gives an empty string.
    return std::string(buf, n);
}

}  // namespace

std::string clock_hms() {
    return format_now("%H:%M:%S");
}
std::string log_stamp() {
    return format_now("%Y-%m-%d %H:%M:%S  ");
}

}  // namespace velkor
