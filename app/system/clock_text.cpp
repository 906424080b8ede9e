/*
 * Formats local time through strftime; the public functions differ in the pattern and in whether
 * the moment is now or given.
 */
#include "app/system/clock_text.h"

namespace velkor {

namespace {

std::string format(const std::tm& tm, const char* format) {
    char buf[64];
    const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

std::string format_now(const char* f) {
    return format(local_tm(std::time(nullptr)), f);
}

}  // namespace

std::string clock_hms() {
    return format_now("%H:%M:%S");
}
std::string clock_hms_of(std::time_t t) {
    const std::tm then = local_tm(t);
    const std::tm now = local_tm(std::time(nullptr));
    // tm_yday starts again each year, so the year is compared too: 1 January 2024 and 1 January
    // 2025 both have 0.
    const bool today = then.tm_year == now.tm_year && then.tm_yday == now.tm_yday;
    return format(then, today ? "%H:%M:%S" : "%Y-%m-%d %H:%M:%S");
}
std::string log_stamp() {
    return format_now("%Y-%m-%d %H:%M:%S  ");
}

}  // namespace velkor
