// Element, character and word timings of Morse code at a speed, with optional Farnsworth spacing,
// and the constants of the tone synthesiser.
#pragma once

#include <optional>

namespace velkor {

// Sample rate of WAV images, in Hz; also the default rate of build_samples, silence and tone.
inline constexpr int RATE = 22050;
// Length of each raised-cosine edge of a tone, in seconds.
inline constexpr double RAMP = 0.005;
// Silence before the first element of every message, in seconds.
inline constexpr double LEAD_IN = 0.05;
// Silence after the last element of every message, in seconds.
inline constexpr double TAIL = 0.2;

// Defaults of the message builders.
inline constexpr double DEFAULT_WPM = 15.0;
inline constexpr double DEFAULT_FREQ = 600.0;
inline constexpr double DEFAULT_VOLUME = 0.6;

// The three timings of a speed, in seconds.
struct Timings {
    double dit = 0;       // one dit; also the gap between elements of a character
    double char_gap = 0;  // gap between characters of a word
    double word_gap = 0;  // gap between words
};

// Timings for wpm (PARIS standard, dit = 1.2 / wpm; a speed below 1 counts as 1). A Farnsworth
// speed fwpm that is given, non-zero and below wpm stretches only the character and word gaps
// (a value below 1 counts as 1); otherwise the gaps are 3 and 7 dits.
Timings timings(double wpm, std::optional<double> fwpm = std::nullopt);

}  // namespace velkor
