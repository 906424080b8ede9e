/*
 * Builds the key row's label texts, with one rounding and clamping path shared by both speed
 * labels.
 */
#include "app/keying/keying_display.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace velkor {

long round_half_even(double value) {
    constexpr double LIMIT = 1e9;
    // NaN would pass through the clamp unchanged, and converting it to long is undefined.
    if (std::isnan(value)) return 0;
    value = std::clamp(value, -LIMIT, LIMIT);
    const double floor = std::floor(value);
    const double diff = value - floor;
    double result = floor;
    if (diff > 0.5) {
        result = floor + 1.0;
    } else if (diff == 0.5) {
        // For -2.5 the floor is -3, which is odd, so the result is -2; for -3.5 the floor -4 is
        // even and stays.
        result = std::fmod(floor, 2.0) == 0.0 ? floor : floor + 1.0;
    }
    return static_cast<long>(result);
}

std::string pattern_text(std::string_view elems, bool key_is_down) {
    std::string text(elems);
    if (key_is_down) text += "\u25AE";
    return text;
}

namespace {

std::string with_wpm(const char* format, double wpm) {
    char buf[64];
    // 1200.4 is shown as 999 and -5 as 0.
    std::snprintf(buf, sizeof buf, format, std::clamp(round_half_even(wpm), 0L, 999L));
    return buf;
}

}  // namespace

std::string speed_text(double wpm) {
    return with_wpm("Your speed ~%ld WPM", wpm);
}

std::string keyer_speed_text(double wpm) {
    return with_wpm("Keyer %ld WPM", wpm);
}

}  // namespace velkor
