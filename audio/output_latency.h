// The output latency the stream asks of a device.
#pragma once

#include <string>

namespace velkor {

// PortAudio's "low" figure for an ALSA device is made for the hardware itself. A device that
// stands for a sound server or a software mixer (ALSA's "default", "pulse", "pipewire", "dmix",
// ...: any name without a "(hw:" card address) cannot keep a buffer that short filled: the
// server wakes up too seldom, and the device plays gaps. Those get the device's "high" figure,
// still a few blocks; hardware devices and other host APIs keep the low one.
double suggested_output_latency(bool alsa_host, const std::string& device_name, double low, double high);

// A latency in seconds as the log shows it: "34.8 ms".
std::string latency_text(double seconds);

}  // namespace velkor
