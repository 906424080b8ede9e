// Hand keying for the decoder's tests: a text keyed with known timing (speed moving linearly
// over the text, seeded noise on every element and gap, a sender's spacing habits), fed to a
// decoder with the terminal's 20 ms ticks, and the edit distance that scores what came out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "morse/cw_decoder.h"

namespace velkor::keyed {

constexpr double kTick = 0.020;  // the terminal's pump

struct Press {
    double down = 0;
    double up = 0;
};

// How each length strays: 1 + uniform(-jitter, +jitter), or 1 + normal(0, jitter / sqrt(3)) (the
// same variance, with tails) with a draw under 30 % of the length clipped there.
enum class Noise { Uniform, Normal };

// How a sender keys: the speed moves linearly from one figure to another over the text, every
// element and gap strays by `noise`, and habits stretch the gaps.
struct Keying {
    double wpm_from = 20;
    double wpm_to = 20;
    double jitter = 0;
    std::uint64_t seed = 1;
    double inner_scale = 1;    // gaps inside a letter, in dits: 1 x this
    double spacing_scale = 1;  // letter and word gaps x this, as Farnsworth spacing
    Noise noise = Noise::Uniform;
    double letter_gap = 3;  // dits between letters
    double word_gap = 7;    // dits between words
};

std::vector<Press> key_text(const std::string& text, const Keying& k);

// Feeds the presses with a tick every 20 ms in between, as the terminal does, and a long silence
// at the end; returns every text token joined, the trailing word gap left out.
std::string decode(Decoder& d, const std::vector<Press>& presses);

std::size_t edit_distance(const std::string& a, const std::string& b);

}  // namespace velkor::keyed
