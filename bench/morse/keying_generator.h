// Hand-sent keying for measuring the decoder: element and gap lengths at a speed that drifts
// slowly between two bounds, each length scaled by a random jitter.
//
// The drift is a slow sine sweep over the whole band (starting at start_wpm), so that every run
// visits the same speeds whatever the seed and the jitter; the jitter is random: uniform, or
// normal with the same spread and a hand's occasional long strays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

namespace velkor::bench {

// One key press: down and up times in seconds.
struct KeyPress {
    double down = 0;
    double up = 0;
};

// How each length strays: 1 + uniform(-jitter, +jitter), or 1 + normal(0, jitter / sqrt(3)) (the
// same variance, with tails), a draw under 30 % of the length clipped there.
enum class Noise { Uniform, Normal };

struct KeyingParams {
    double start_wpm = 20.0;
    double min_wpm = 12.0;  // the drifting speed sweeps min_wpm..max_wpm
    double max_wpm = 30.0;
    double drift_period = 1500;  // characters per full sweep; 0 keeps start_wpm throughout
    double jitter = 0.0;         // every element and gap is scaled by a draw of `noise`
    Noise noise = Noise::Uniform;
    // Keying habits: gaps inside a letter are inner_gap_scale dits; gaps between letters and words
    // are letter_gap and word_gap dits times spacing_scale (2 is Farnsworth-style spacing of fast
    // letters; an unhurried operator leaves 3.5 and 8 dits).
    double inner_gap_scale = 1.0;
    double letter_gap = 3.0;
    double word_gap = 7.0;
    double spacing_scale = 1.0;
    std::uint64_t seed = 1;
};

class KeyingGenerator {
public:
    explicit KeyingGenerator(const KeyingParams& params);

    // Keys `text` (tokenized as the synthesiser does) from the current time and appends the key
    // presses; afterwards the current time is the last release.
    void key_text(std::string_view text, std::vector<KeyPress>& out);

    // Silence of `seconds` (not jittered).
    void pause(double seconds) { now_ += seconds; }

    double now() const { return now_; }
    double wpm() const { return wpm_; }
    // Lowest and highest speed keyed so far.
    double min_seen() const { return min_seen_; }
    double max_seen() const { return max_seen_; }

private:
    double jittered(double seconds);
    void drift();

    KeyingParams p_;
    std::mt19937_64 rng_;
    double phase0_ = 0;      // sweep phase at the first character
    std::size_t chars_ = 0;  // characters keyed so far
    double wpm_;
    double now_ = 1.0;
    double min_seen_;
    double max_seen_;
};

}  // namespace velkor::bench
