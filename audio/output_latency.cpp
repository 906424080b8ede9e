/*
 * Picks one of a device's two latency figures and formats a latency for the log.
 */
#include "audio/output_latency.h"

#include <algorithm>
#include <cstdio>

namespace velkor {

double suggested_output_latency(bool alsa_host, const std::string& device_name, double low, double high) {
    const bool hardware = device_name.find("(hw:") != std::string::npos;
    // max covers a device whose high figure is below its low one.
    if (alsa_host && !hardware) return std::max(low, high);
    return low;
}

std::string latency_text(double seconds) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f ms", seconds * 1000.0);
    return buf;
}

}  // namespace velkor
