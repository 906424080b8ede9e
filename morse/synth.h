// Morse tone synthesis: text to one block of mono 16-bit samples.
//
// Pure computations: no state, no failures, safe to call from any thread. Sample counts are
// truncated separately per piece (lead-in, each tone, each gap, tail), so at 22,050 Hz "E" at
// 15 WPM is exactly 7,276 samples and "EEE" at 20 WPM exactly 17,419.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "morse/timing.h"

namespace velkor {

// A sample block: signed 16-bit mono samples in the host's native integer form.
using Samples = std::vector<std::int16_t>;

// Zero samples: max(0, seconds x rate truncated toward zero) of them.
Samples silence(double seconds, int rate = RATE);

// One shaped sine tone of max(1, seconds x rate truncated) samples: raised-cosine edges of
// RAMP seconds (shorter for tones too short for two full ramps), peak 32767 x volume (volume
// clamped to 0..1), phase starting at zero. Samples are truncated toward zero. A volume that is
// not a number, a frequency that is not finite or a rate that is not positive gives zero samples.
Samples tone(double seconds, double freq, double volume, int rate = RATE);

// The whole message as one sample block at `rate`: LEAD_IN silence, the tokenized text (dits and
// dahs with one element gap inside a character, one character gap between characters, one word
// gap between words), then TAIL silence. Text without playable characters gives only lead-in and
// tail. The audio stream calls this at 44,100 Hz; WAV files use RATE (22,050 Hz) via build_wav.
// One dit tone and one dah tone are computed per call and copied for every element.
Samples build_samples(std::string_view text, double wpm = DEFAULT_WPM,
                      std::optional<double> fwpm = std::nullopt, double freq = DEFAULT_FREQ,
                      double volume = DEFAULT_VOLUME, int rate = RATE);

}  // namespace velkor
