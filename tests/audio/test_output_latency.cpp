// The latency the stream asks of a device: sound servers behind ALSA get the device's high
// figure, hardware and other host APIs the low one.
#include <gtest/gtest.h>

#include <string>

#include "audio/output_latency.h"

namespace velkor {
namespace {

TEST(OutputLatency, SoundServersGetTheHighFigureHardwareTheLowOne) {
    struct Case {
        bool alsa;
        const char* name;
        double low, high, want;
    };
    const Case cases[] = {
        {true, "default", 0.0087, 0.0348, 0.0348},
        {true, "pulse", 0.0087, 0.0348, 0.0348},
        {true, "pipewire", 0.0087, 0.0348, 0.0348},
        {true, "HDA Intel PCH: ALC892 Analog (hw:0,0)", 0.0087, 0.0464, 0.0087},
        {false, "Speakers (Realtek(R) Audio)", 0.003, 0.010, 0.003},
        {true, "dmix", 0.05, 0.02, 0.05},  // never below the low figure
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(suggested_output_latency(c.alsa, c.name, c.low, c.high), c.want) << c.name;
}

TEST(OutputLatency, ShownInMillisecondsWithOneDecimal) {
    EXPECT_EQ(latency_text(0.0348299), "34.8 ms");
    EXPECT_EQ(latency_text(0.1), "100.0 ms");
    EXPECT_EQ(latency_text(0.0), "0.0 ms");
}

}  // namespace
}  // namespace velkor
