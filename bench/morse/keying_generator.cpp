/*
 * Text becomes press times by moving one clock, now_, through jittered gaps and elements, with the
 * speed updated after each character. Clock, speed and random state carry over between calls, so
 * the order of calls shapes the result.
 */
#include "keying_generator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "morse/tokenize.h"

namespace velkor::bench {

namespace {

// No hand keys an element or leaves a gap shorter than this part of its length.
constexpr double kMinScale = 0.3;

}  // namespace

KeyingGenerator::KeyingGenerator(const KeyingParams& params)
    : p_(params),
      rng_(params.seed),
      wpm_(params.start_wpm),
      min_seen_(params.start_wpm),
      max_seen_(params.start_wpm) {
    const double mid = (p_.min_wpm + p_.max_wpm) / 2, half = (p_.max_wpm - p_.min_wpm) / 2;
    // Solves the sweep for the starting speed: 20 in a band of 12 to 30 gives asin(-1/9), about
    // -0.11, so the speed first rises. The clamp avoids NaN when start_wpm lies outside the band.
    if (half > 0) phase0_ = std::asin(std::clamp((p_.start_wpm - mid) / half, -1.0, 1.0));
}

double KeyingGenerator::jittered(double seconds) {
    if (p_.jitter <= 0) return seconds;
    if (p_.noise == Noise::Normal) {
        std::normal_distribution<double> n(0.0, p_.jitter / std::sqrt(3.0));
        // The normal tail is unbounded, so without the floor a length could turn negative and now_
        // run backwards.
        return seconds * std::max(kMinScale, 1.0 + n(rng_));
    }
    std::uniform_real_distribution<double> u(-p_.jitter, p_.jitter);
    return seconds * (1.0 + u(rng_));
}

void KeyingGenerator::drift() {
    ++chars_;
    if (p_.drift_period <= 0) return;
    const double mid = (p_.min_wpm + p_.max_wpm) / 2, half = (p_.max_wpm - p_.min_wpm) / 2;
    wpm_ =
        mid + half * std::sin(phase0_ + 2 * std::numbers::pi * static_cast<double>(chars_) / p_.drift_period);
    min_seen_ = std::min(min_seen_, wpm_);
    max_seen_ = std::max(max_seen_, wpm_);
}

void KeyingGenerator::key_text(std::string_view text, std::vector<KeyPress>& out) {
    const auto words = tokenize(text);
    for (std::size_t wi = 0; wi < words.size(); ++wi) {
        // No gap precedes the first word; silence between two calls comes from pause(). At 20 WPM,
        // 7 dits are 0.42 s.
        if (wi > 0) now_ += jittered(p_.word_gap * 1.2 / wpm_ * p_.spacing_scale);
        const auto& word = words[wi];
        for (std::size_t pi = 0; pi < word.size(); ++pi) {
            if (pi > 0) now_ += jittered(p_.letter_gap * 1.2 / wpm_ * p_.spacing_scale);
            const auto& pattern = word[pi];
            for (std::size_t ei = 0; ei < pattern.size(); ++ei) {
                const double dit = 1.2 / wpm_;
                if (ei > 0) now_ += jittered(dit * p_.inner_gap_scale);
                const double len = jittered(pattern[ei] == '.' ? dit : 3 * dit);
                out.push_back({now_, now_ + len});
                now_ += len;
            }
            // Runs after the whole pattern, so a character's elements share one speed and the
            // first is keyed at start_wpm.
            drift();
        }
    }
}

}  // namespace velkor::bench
