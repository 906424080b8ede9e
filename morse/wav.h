// WAV images of sample blocks: canonical 44-byte-header PCM, mono, 16-bit, RATE (22,050 Hz).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "morse/synth.h"
#include "morse/timing.h"

namespace velkor {

// A message as a WAV image and its duration in seconds (samples / 22,050).
struct Wav {
    std::vector<std::uint8_t> bytes;
    double duration = 0;
};

// The bytes of a WAV file holding `samples`, all numbers little-endian whatever the host's byte
// order. The header always states RATE, so give it only blocks built at 22,050 Hz. Throws
// std::length_error for a block whose data would not fit the format's 32-bit lengths (over about
// 27 hours of audio), which only absurd inputs reach.
std::vector<std::uint8_t> wav_bytes(const Samples& samples);

// The message built at RATE (see build_samples) as a WAV image, with its duration.
Wav build_wav(std::string_view text, double wpm = DEFAULT_WPM, std::optional<double> fwpm = std::nullopt,
              double freq = DEFAULT_FREQ, double volume = DEFAULT_VOLUME);

}  // namespace velkor
