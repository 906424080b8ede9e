#include "morse/cw_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <utility>

namespace velkor {

namespace {

__attribute__((format(printf, 1, 2))) std::string format(const char* fmt, ...) {
    char buf[256];
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < sizeof buf) return std::string(buf, static_cast<std::size_t>(n));
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    va_start(args, fmt);
    std::vsnprintf(out.data(), out.size(), fmt, args);
    va_end(args);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

bool all_dits(const Pattern& p) {
    return std::all_of(p.begin(), p.end(), [](char c) { return c == '.'; });
}

}  // namespace

Decoder::Decoder(double wpm, double letter_factor_, double word_factor_, Callbacks callbacks)
    : letter_factor(letter_factor_),
      word_factor(word_factor_),
      on_text(std::move(callbacks.on_text)),
      on_element(std::move(callbacks.on_element)),
      on_letter(std::move(callbacks.on_letter)),
      on_erase(std::move(callbacks.on_erase)),
      on_debug(std::move(callbacks.on_debug)) {
    set_wpm(wpm);
}

void Decoder::set_wpm(double wpm) {
    dit = 1.2 / std::max(1.0, wpm);
    dah = 3.0 * dit;
    inner_gap = dit;
    outer_gap = 3.0 * dit;
}

double Decoder::letter_limit() const {
    if (!auto_gap) return letter_factor * dit;
    // Midway by ratio rather than by difference: hand timing errs in proportion to the length
    // keyed, so a gap of 1 dit and one of 3 dits stray alike by ratio, and the geometric mean
    // leaves both the same room (1.7 dits, where the plain mean of 2 dits leaves the gaps between
    // letters only a tenth of a dit at 30 % jitter).
    return std::sqrt(inner_gap * outer_gap);
}

double Decoder::word_limit() const {
    if (!auto_gap) return word_factor * dit;
    const double ratio = word_factor / letter_factor;
    // Factors that give no sensible ratio (an unclamped stored setting of 0, say) must not let a
    // word end before a letter does.
    const bool usable = std::isfinite(ratio) && ratio > 1.0;
    // From the plain mean of the two gaps: with wide letter spacing (letter gaps of 6 dits) the
    // geometric one would put the word limit under the letter gaps.
    return (inner_gap + outer_gap) / 2.0 * (usable ? ratio : DEFAULT_WORD_RATIO);
}

void Decoder::clamp_gaps() {
    inner_gap = std::clamp(inner_gap, MIN_INNER_GAP * dit, MAX_INNER_GAP * dit);
    outer_gap = std::clamp(outer_gap, MIN_OUTER_GAP * dit, MAX_OUTER_GAP * dit);
    if (outer_gap < MIN_GAP_RATIO * inner_gap) {
        // Pushed apart about their geometric mean, which leaves the letter limit where it was:
        // raising only the outer average would raise the limit, merge more letters, teach the
        // inner average longer gaps and push again.
        const double centre = std::sqrt(inner_gap * outer_gap);
        const double half = std::sqrt(MIN_GAP_RATIO);
        inner_gap = centre / half;
        outer_gap = centre * half;
    }
}

void Decoder::learn_gap() {
    if (!pending_gap_) return;
    const PendingGap g = *std::exchange(pending_gap_, std::nullopt);
    double& avg = g.inner ? inner_gap : outer_gap;
    avg += ALPHA * (g.seconds - avg);
}

void Decoder::debug(const std::string& line) {
    if (on_debug) on_debug(line);
}

void Decoder::key_down(double t) {
    tick(t);
    if (down_at) return;
    down_at = t;
    pending_gap_.reset();
    if (!gap_from_element_ || !last_up) return;
    // The tick above has just ended the letter if this silence was long enough, so the letter
    // keyed so far tells which kind of gap it was. Word gaps are not learnt: they say nothing
    // about the spacing of letters, and a pause of any length may stand for one.
    const double g = t - *last_up;
    if (g <= 0) return;
    if (!elems.empty()) {
        pending_gap_ = PendingGap{g, true};
    } else if (lone_element_letters_ >= LONE_ELEMENT_LETTERS && g < outer_gap) {
        pending_gap_ = PendingGap{g, true};
    } else if (g <= std::min(word_limit(), MAX_OUTER_STEP * outer_gap)) {
        pending_gap_ = PendingGap{g, false};
    } else if (lone_letter_words_ >= LONE_LETTER_WORDS && g <= 2.0 * word_limit()) {
        pending_gap_ = PendingGap{g, false};
    }
}

void Decoder::key_up(double t) {
    if (!down_at) return;
    const double d = t - *down_at;
    down_at.reset();
    last_up = t;  // a bounce restarts the gap timing too
    if (d < BOUNCE) {
        pending_gap_.reset();
        gap_from_element_ = false;
        debug(format("%4.0f ms ignored (bounce)", d * 1000.0));
        return;
    }
    const double thr = threshold();
    const bool is_dit = d < thr;
    if (is_dit) {
        dit += ALPHA * (d - dit);
    } else {
        dah += ALPHA * (d - dah);
    }
    dit = std::clamp(dit, MIN_DIT, MAX_DIT);
    if (dah < 1.8 * dit) {
        dah = 1.8 * dit;
    } else if (dah > 6.0 * dit) {
        dah = 6.0 * dit;
    }
    learn_gap();
    clamp_gaps();  // the gap bounds follow the dit average
    gap_from_element_ = true;
    const std::string element = is_dit ? "." : "-";
    elems += element;
    debug(format("%4.0f ms -> %s   (thresh %3.0f, dit %3.0f, dah %3.0f, ~%d WPM)", d * 1000.0,
                 element.c_str(), thr * 1000.0, dit * 1000.0, dah * 1000.0,
                 static_cast<int>(std::nearbyint(wpm()))));
    if (on_element) on_element(element, d * 1000.0, thr * 1000.0);
}

void Decoder::cancel(double t) {
    if (down_at) debug("element discarded (another key pressed with Ctrl)");
    down_at.reset();
    last_up = t;
    pending_gap_.reset();
    gap_from_element_ = false;
}

void Decoder::tick(double t) {
    if (down_at || !last_up) return;
    const double gap = t - *last_up;
    if (!elems.empty() && gap > letter_limit()) {
        const Pattern pattern = std::exchange(elems, Pattern{});
        if (pattern.size() >= static_cast<std::size_t>(ERROR_DITS) && all_dits(pattern)) {
            debug(format("letter %-8s -> ERROR (erase last word)", pattern.c_str()));
            space_due = false;
            lone_element_letters_ = 0;
            word_letters_ = 0;
            lone_letter_words_ = 0;
            if (on_letter) on_letter(pattern, "<HH>");
            if (on_erase) on_erase();
            return;
        }
        const std::optional<std::string> decoded = decode_pattern(pattern);
        const std::string text = decoded ? *decoded : "[" + pattern + "]";
        if (auto_gap) {
            debug(format("letter %-8s -> %s   (learnt gaps: in %3.0f, between %3.0f; letter > %3.0f ms)",
                         pattern.c_str(), text.c_str(), inner_gap * 1000.0, outer_gap * 1000.0,
                         letter_limit() * 1000.0));
        } else {
            debug(format("letter %-8s -> %s", pattern.c_str(), text.c_str()));
        }
        space_due = true;
        ++word_letters_;
        lone_element_letters_ = pattern.size() == 1 ? lone_element_letters_ + 1 : 0;
        if (on_letter) on_letter(pattern, text);
        if (on_text) on_text(text);
    }
    if (space_due && elems.empty() && gap > word_limit()) {
        space_due = false;
        lone_letter_words_ = word_letters_ == 1 ? lone_letter_words_ + 1 : 0;
        word_letters_ = 0;
        debug("word gap");
        if (on_text) on_text(" ");
    }
}

void Decoder::clear() {
    elems.clear();
    space_due = false;
    pending_gap_.reset();
    gap_from_element_ = false;
    word_letters_ = 0;
    lone_letter_words_ = 0;
    lone_element_letters_ = 0;
}

}  // namespace velkor
