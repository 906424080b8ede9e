#include "audio/output_latency.h"

#include <algorithm>

namespace velkor {

double suggested_output_latency(bool alsa_host, const std::string& device_name, double low, double high) {
    const bool hardware = device_name.find("(hw:") != std::string::npos;
    if (alsa_host && !hardware) return std::max(low, high);
    return low;
}

}  // namespace velkor
