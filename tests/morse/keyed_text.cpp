/*
 * Turns a text into timed key presses, plays them to a decoder and scores the result against what
 * was sent. All times are seconds on one simulated clock, so nothing waits for real time. The
 * noise comes from a seeded generator, which makes a keying repeatable with the same standard
 * library.
 */
#include "keyed_text.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "morse/tokenize.h"

namespace velkor::keyed {

namespace {

constexpr double kMinScale = 0.3;  // no hand keys a length shorter than this part of it

}  // namespace

std::vector<Press> key_text(const std::string& text, const Keying& k) {
    std::mt19937_64 rng(k.seed);
    std::uniform_real_distribution<double> u(-k.jitter, k.jitter);
    std::normal_distribution<double> normal(0.0, k.jitter / std::sqrt(3.0));
    // Without jitter the length comes back before any draw. Each draw advances the generator, so
    // adding or reordering calls changes every later length for that seed.
    auto jit = [&](double s) {
        if (k.jitter <= 0) return s;
        return k.noise == Noise::Normal ? s * std::max(kMinScale, 1.0 + normal(rng)) : s * (1.0 + u(rng));
    };
    const auto words = tokenize(text);
    std::size_t letters = 0;
    for (const auto& w : words) letters += w.size();
    std::vector<Press> out;
    double now = 1.0;
    std::size_t n = 0;
    for (std::size_t wi = 0; wi < words.size(); ++wi) {
        for (std::size_t li = 0; li < words[wi].size(); ++li, ++n) {
            // Runs from 0 at the first letter to 1 at the last; a single letter takes 0, which
            // avoids dividing by zero. Halfway from 20 to 28 WPM is 24, a dit of 0.05 s.
            const double frac = letters > 1 ? static_cast<double>(n) / static_cast<double>(letters - 1) : 0;
            const double dit = 1.2 / (k.wpm_from + (k.wpm_to - k.wpm_from) * frac);
            if (li > 0) now += jit(k.letter_gap * dit * k.spacing_scale);
            if (li == 0 && wi > 0) now += jit(k.word_gap * dit * k.spacing_scale);
            const Pattern& p = words[wi][li];
            for (std::size_t ei = 0; ei < p.size(); ++ei) {
                if (ei > 0) now += jit(dit * k.inner_scale);
                const double len = jit(p[ei] == '.' ? dit : 3 * dit);
                out.push_back({now, now + len});
                now += len;
            }
        }
    }
    return out;
}

std::string decode(Decoder& d, const std::vector<Press>& presses) {
    std::string out;
    d.on_text = [&out](const std::string& t) { out += t; };
    long tick_no = 0;
    // Multiplying a count keeps rounding errors from adding up over a long text.
    auto at = [&] { return static_cast<double>(tick_no) * kTick; };
    for (const auto& p : presses) {
        for (; at() < p.down; ++tick_no) d.tick(at());
        d.key_down(p.down);
        while (at() < p.up) ++tick_no;
        d.key_up(p.up);
    }
    // The silence lets the last letter and its word gap end; at 20 WPM six dits take only 0.36 s.
    const double end = presses.empty() ? 0 : presses.back().up + 5.0;
    for (; at() < end; ++tick_no) d.tick(at());
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::size_t edit_distance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> prev(b.size() + 1), cur(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        cur[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
        }
        // The finished row becomes prev, so the result is read from prev, also when a is empty.
        std::swap(prev, cur);
    }
    return prev[b.size()];
}

}  // namespace velkor::keyed
