/*
 * Turns text into samples by computing one dit and one dah and copying them in the tokenizer's
 * order, with runs of zeros between them. Durations become whole sample counts piece by piece. The
 * message builder walks the words twice with those same counts, first to add up the size and then
 * to write, so the two walks have to stay in step.
 */
#include "morse/synth.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "morse/tokenize.h"

namespace velkor {

namespace {

// seconds x rate truncated toward zero, as a sample count (never negative).
std::size_t sample_count(double seconds, int rate) {
    // At 22,050 Hz the lead-in of 0.05 s is 1102.5 samples and becomes 1102.
    const double n = std::trunc(seconds * static_cast<double>(rate));
    if (!(n > 0.0)) return 0;  // also catches NaN
    // Absurd lengths saturate; allocating them then fails with std::length_error.
    if (n >= 9.0e18) return static_cast<std::size_t>(-1);
    return static_cast<std::size_t>(n);
}

void append(Samples& out, const Samples& piece) {
    out.insert(out.end(), piece.begin(), piece.end());
}

}  // namespace

Samples silence(double seconds, int rate) {
    return Samples(sample_count(seconds, rate), 0);
}

Samples tone(double seconds, double freq, double volume, int rate) {
    // A tone has at least one sample, however short or odd its length. With n = 1 the ramp below
    // is 0 long and the single sample is sin(0) = 0.
    const std::size_t n = std::max<std::size_t>(1, sample_count(seconds, rate));
    if (rate <= 0 || !std::isfinite(freq) || std::isnan(volume))
        return Samples(n, 0);  // nothing sensible to play
    // Half the tone is the longest ramp that keeps the rise and the fall from overlapping. A dit
    // at 15 WPM lasts 0.08 s, or 1764 samples at 22,050 Hz, and gets the full ramp of 110 (110.25
    // truncated).
    const std::size_t r = std::min(sample_count(RAMP, rate), n / 2);
    const double amp = 32767.0 * std::clamp(volume, 0.0, 1.0);
    const double w = 2.0 * std::numbers::pi * freq / static_cast<double>(rate);
    Samples out(n);
    for (std::size_t i = 0; i < n; ++i) {
        double env = 1.0;
        // The rise starts at exactly 0 for i = 0. The fall mirrors it by the distance to the end,
        // n - i, which runs from r - 1 down to 1, so the last sample is close to zero but not
        // forced to it.
        if (r > 0 && i < r) {
            env = 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(i) / static_cast<double>(r));
        } else if (r > 0 && i > n - r) {
            env =
                0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(n - i) / static_cast<double>(r));
        }
        // |amp x env x sin| <= 32767, so the truncated value always fits.
        out[i] = static_cast<std::int16_t>(std::trunc((amp * env) * std::sin(w * static_cast<double>(i))));
    }
    return out;
}

Samples build_samples(std::string_view text, double wpm, std::optional<double> fwpm, double freq,
                      double volume, int rate) {
    const Timings t = timings(wpm, fwpm);
    const Samples dit = tone(t.dit, freq, volume, rate);
    // A dah is three dits at the full speed even with Farnsworth spacing, which changes the gaps
    // and not the elements.
    const Samples dah = tone(3.0 * t.dit, freq, volume, rate);
    const std::size_t element_gap = sample_count(t.dit, rate);
    const std::size_t char_gap = sample_count(t.char_gap, rate);
    const std::size_t word_gap = sample_count(t.word_gap, rate);
    const std::size_t lead_in = sample_count(LEAD_IN, rate);
    const std::size_t tail = sample_count(TAIL, rate);

    const std::vector<Word> words = tokenize(text);

    // Size the block first so that it is allocated once.
    std::size_t total = lead_in + tail;
    // Adds exactly what the second walk writes. "EEE" at 20 WPM and 22,050 Hz gives 1102 + 3 x
    // 1323 + 2 x 3969 + 4410 = 17,419. A gap added to one walk and not the other would make the
    // reserved size wrong.
    for (std::size_t wi = 0; wi < words.size(); ++wi) {
        if (wi > 0) total += word_gap;
        const Word& word = words[wi];
        for (std::size_t pi = 0; pi < word.size(); ++pi) {
            if (pi > 0) total += char_gap;
            const Pattern& pattern = word[pi];
            for (std::size_t ei = 0; ei < pattern.size(); ++ei) {
                if (ei > 0) total += element_gap;
                total += pattern[ei] == '.' ? dit.size() : dah.size();
            }
        }
    }

    Samples out;
    out.reserve(total);
    out.resize(lead_in, 0);
    for (std::size_t wi = 0; wi < words.size(); ++wi) {
        // Gaps go in front of every item but the first, at all three levels, so no gap is left
        // over before the tail.
        if (wi > 0) out.resize(out.size() + word_gap, 0);
        const Word& word = words[wi];
        for (std::size_t pi = 0; pi < word.size(); ++pi) {
            if (pi > 0) out.resize(out.size() + char_gap, 0);
            const Pattern& pattern = word[pi];
            for (std::size_t ei = 0; ei < pattern.size(); ++ei) {
                if (ei > 0) out.resize(out.size() + element_gap, 0);
                append(out, pattern[ei] == '.' ? dit : dah);
            }
        }
    }
    out.resize(out.size() + tail, 0);
    return out;
}

}  // namespace velkor
