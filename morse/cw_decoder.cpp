#include "morse/cw_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>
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

Decoder::Decoder(double wpm, double letter_factor, double word_factor, Callbacks callbacks)
    : on_text(std::move(callbacks.on_text)),
      on_element(std::move(callbacks.on_element)),
      on_letter(std::move(callbacks.on_letter)),
      on_erase(std::move(callbacks.on_erase)),
      on_debug(std::move(callbacks.on_debug)),
      tuning_{.letter_factor = letter_factor, .word_factor = word_factor} {
    set_wpm(wpm);
}

void Decoder::set_wpm(double wpm) {
    dit_ = 1.2 / std::max(1.0, wpm);
    dah_ = 3.0 * dit_;
    inner_gap_ = dit_;
    outer_gap_ = 3.0 * dit_;
    dits_seen_ = dahs_seen_ = outer_seen_ = 0;
    spread_ = 0;
}

double Decoder::weight(int& seen) const {
    seen = std::min(seen + 1, 1000);
    if (!tuning_.auto_gap) return ALPHA;
    return std::clamp(1.0 / seen, AUTO_ALPHA, ALPHA);
}

double Decoder::threshold() const {
    if (!tuning_.auto_gap) return (dit_ + dah_) / 2.0;
    // Hand timing errs in proportion to the length keyed, so the split belongs where an element
    // is as likely a dit as a dah when each strays by the same share of its own length. With
    // that share (the spread s) small this is where an element is equally far from either
    // average in its own terms, (x - dit) / dit = (dah - x) / dah: the harmonic mean, 1.5 dits
    // for dahs of 3, where keying stretched or squeezed by up to 50 % either way is still read
    // right (the geometric mean, 1.73 dits, holds to 42 %; the plain mean, 2 dits, only to 33 %
    // as a short dah crosses it). A wider spread widens the dah's curve three times as much as
    // the dit's and moves the point up a little (1.55 dits at s = 17 %, 30 % jitter): with
    // k = dah / dit and q = 1 + 1 / k it solves q r^2 - 2 r = 2 s^2 ln k / (1 - 1 / k), r in dits.
    // The dah average's bounds (1.8 to 6 dits) and MAX_SPREAD keep it between 1.29 and 1.89 dits.
    const double k = dah_ / dit_, q = 1.0 + 1.0 / k;
    return dit_ * (1.0 + std::sqrt(1.0 + 2.0 * q * spread_ * std::log(k) / (1.0 - 1.0 / k))) / q;
}

double Decoder::letter_limit() const {
    if (!tuning_.auto_gap) return tuning_.letter_factor * dit_;
    // Midway by ratio rather than by difference: hand timing errs in proportion to the length
    // keyed, so a gap of 1 dit and one of 3 dits stray alike by ratio, and the geometric mean
    // leaves both the same room (1.7 dits, where the plain mean of 2 dits leaves the gaps between
    // letters only a tenth of a dit at 30 % jitter).
    return std::sqrt(inner_gap_ * outer_gap_);
}

double Decoder::word_limit() const {
    if (!tuning_.auto_gap) return tuning_.word_factor * dit_;
    const double ratio = tuning_.word_factor / tuning_.letter_factor;
    // Factors that give no sensible ratio (an unclamped stored setting of 0, say) must not let a
    // word end before a letter does.
    const bool usable = std::isfinite(ratio) && ratio > 1.0;
    // Midway by ratio between the learnt gap between letters and the word gap the factors expect
    // beside it (7 dits beside 3): letter and word gaps stray by ratio like every other length.
    // Words are not learnt (a pause of any length may stand for one), so the letter gap carries
    // the operator's habit: 3.5 and 8 dits move the limit with it. Taken from the plain mean of
    // the two learnt gaps, as a factor of the dit, the limit sat at 1.6 letter gaps and let one
    // word gap in 25 run two words together at 30 % jitter.
    return outer_gap_ * std::sqrt(usable ? ratio : DEFAULT_WORD_RATIO);
}

void Decoder::clamp_gaps() {
    inner_gap_ = std::clamp(inner_gap_, MIN_INNER_GAP * dit_, MAX_INNER_GAP * dit_);
    outer_gap_ = std::clamp(outer_gap_, MIN_OUTER_GAP * dit_, MAX_OUTER_GAP * dit_);
    if (outer_gap_ < MIN_GAP_RATIO * inner_gap_) {
        // Pushed apart about their geometric mean, which leaves the letter limit where it was:
        // raising only the outer average would raise the limit, merge more letters, teach the
        // inner average longer gaps and push again.
        const double centre = std::sqrt(inner_gap_ * outer_gap_);
        const double half = std::sqrt(MIN_GAP_RATIO);
        inner_gap_ = centre / half;
        outer_gap_ = centre * half;
    }
}

void Decoder::learn_gap() {
    if (!pending_gap_) return;
    const PendingGap g = *std::exchange(pending_gap_, std::nullopt);
    // The gaps have proved other than the averages held: the sender's spacing is learnt afresh.
    if (g.spacing_changed) outer_seen_ = 0;
    if (g.inner) {
        inner_gap_ += ALPHA * (g.seconds - inner_gap_);
    } else {
        outer_gap_ += weight(outer_seen_) * (g.seconds - outer_gap_);
    }
}

void Decoder::debug(const std::string& line) {
    if (on_debug) on_debug(line);
}

void Decoder::key_down(double t) {
    tick(t);
    if (down_at_) return;
    down_at_ = t;
    pending_gap_.reset();
    gap_ratio_ = 0;
    if (!gap_from_element_ || !last_up_) return;
    // The tick above has just ended the letter if this silence was long enough, so the letter
    // keyed so far tells which kind of gap it was. Word gaps are not learnt: they say nothing
    // about the spacing of letters, and a pause of any length may stand for one.
    const double g = t - *last_up_;
    if (g <= 0) return;
    gap_ratio_ = g / letter_limit();
    if (!elems_.empty()) {
        pending_gap_ = PendingGap{g, true};
    } else if (lone_element_letters_ >= LONE_ELEMENT_LETTERS && g < outer_gap_) {
        pending_gap_ = PendingGap{g, true, true};
    } else if (g <= std::min(word_limit(), MAX_OUTER_STEP * outer_gap_)) {
        pending_gap_ = PendingGap{g, false};
    } else if (lone_letter_words_ >= LONE_LETTER_WORDS && g <= 2.0 * word_limit()) {
        pending_gap_ = PendingGap{g, false, true};
    }
}

void Decoder::key_up(double t) {
    if (!down_at_) return;
    const double d = t - *down_at_;
    down_at_.reset();
    last_up_ = t;  // a bounce restarts the gap timing too
    if (d < BOUNCE) {
        pending_gap_.reset();
        gap_from_element_ = false;
        debug(format("%4.0f ms ignored (bounce)", d * 1000.0));
        return;
    }
    const double thr = threshold();
    const bool is_dit = d < thr;
    const double stray = d / (is_dit ? dit_ : dah_) - 1.0;
    spread_ = std::min(MAX_SPREAD * MAX_SPREAD, spread_ + AUTO_ALPHA * (stray * stray - spread_));
    if (is_dit) {
        dit_ += weight(dits_seen_) * (d - dit_);
    } else {
        dah_ += weight(dahs_seen_) * (d - dah_);
    }
    dit_ = std::clamp(dit_, MIN_DIT, MAX_DIT);
    if (dah_ < 1.8 * dit_) {
        dah_ = 1.8 * dit_;
    } else if (dah_ > 6.0 * dit_) {
        dah_ = 6.0 * dit_;
    }
    learn_gap();
    clamp_gaps();  // the gap bounds follow the dit average
    gap_from_element_ = true;
    const std::string element = is_dit ? "." : "-";
    if (elems_.empty()) {
        elem_ratios_.clear();
        gap_ratios_.clear();
    } else {
        gap_ratios_.push_back(gap_ratio_);
    }
    elem_ratios_.push_back(d / thr);
    elems_ += element;
    debug(format("%4.0f ms -> %s   (thresh %3.0f, dit %3.0f, dah %3.0f, ~%d WPM)", d * 1000.0,
                 element.c_str(), thr * 1000.0, dit_ * 1000.0, dah_ * 1000.0,
                 static_cast<int>(std::nearbyint(wpm()))));
    if (on_element) on_element(element, d * 1000.0, thr * 1000.0);
}

void Decoder::cancel(double t) {
    if (down_at_) debug("element discarded (another key pressed with Ctrl)");
    down_at_.reset();
    last_up_ = t;
    pending_gap_.reset();
    gap_from_element_ = false;
}

void Decoder::tick(double t) {
    if (down_at_ || !last_up_) return;
    const double gap = t - *last_up_;
    if (!elems_.empty() && gap > letter_limit()) {
        const Pattern pattern = std::exchange(elems_, Pattern{});
        if (pattern.size() >= static_cast<std::size_t>(ERROR_DITS) && all_dits(pattern)) {
            debug(format("letter %-8s -> ERROR (erase last word)", pattern.c_str()));
            space_due_ = false;
            lone_element_letters_ = 0;
            word_letters_ = 0;
            lone_letter_words_ = 0;
            if (on_letter) on_letter(pattern, "<HH>");
            if (on_erase) on_erase();
            return;
        }
        end_letter(pattern);
    }
    if (space_due_ && elems_.empty() && gap > word_limit()) {
        space_due_ = false;
        lone_letter_words_ = word_letters_ == 1 ? lone_letter_words_ + 1 : 0;
        word_letters_ = 0;
        debug("word gap");
        if (on_text) on_text(" ");
    }
}

void Decoder::end_letter(const Pattern& pattern) {
    if (!tuning_.auto_gap || decode_pattern(pattern) || !read_again(pattern)) emit_letter(pattern);
}

// A pattern without an entry has at least one element or gap read the wrong way. The one nearest
// its split point (by ratio, as the noise goes) is the likeliest: taken the other way, if that
// gives a letter (or two, for a gap), they are what was keyed. A letter with an entry is left as
// it is: each of its elements is already on its likelier side.
bool Decoder::read_again(const Pattern& pattern) {
    if (elem_ratios_.size() != pattern.size() || gap_ratios_.size() + 1 != pattern.size()) return false;
    auto is_letter = [](const Pattern& p) {
        return decode_pattern(p) && !(p.size() >= static_cast<std::size_t>(ERROR_DITS) && all_dits(p));
    };
    double best = std::numeric_limits<double>::infinity();
    Pattern first, second;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        Pattern p = pattern;
        p[i] = p[i] == '.' ? '-' : '.';
        const double doubt = std::abs(std::log(elem_ratios_[i]));
        if (doubt < best && is_letter(p)) {
            best = doubt;
            first = p;
            second.clear();
        }
    }
    for (std::size_t j = 0; j < gap_ratios_.size(); ++j) {
        if (gap_ratios_[j] <= 0) continue;  // not measured between two real elements
        const Pattern a = pattern.substr(0, j + 1), b = pattern.substr(j + 1);
        const double doubt = std::abs(std::log(gap_ratios_[j]));
        if (doubt < best && is_letter(a) && is_letter(b)) {
            best = doubt;
            first = a;
            second = b;
        }
    }
    if (first.empty()) return false;
    debug(format("letter %-8s read again as %s%s%s", pattern.c_str(), first.c_str(),
                 second.empty() ? "" : " ", second.c_str()));
    emit_letter(first);
    if (!second.empty()) emit_letter(second);
    return true;
}

void Decoder::emit_letter(const Pattern& pattern) {
    const std::optional<std::string> decoded = decode_pattern(pattern);
    const std::string text = decoded ? *decoded : "[" + pattern + "]";
    if (tuning_.auto_gap) {
        debug(format("letter %-8s -> %s   (learnt gaps: in %3.0f, between %3.0f; letter > %3.0f ms)",
                     pattern.c_str(), text.c_str(), inner_gap_ * 1000.0, outer_gap_ * 1000.0,
                     letter_limit() * 1000.0));
    } else {
        debug(format("letter %-8s -> %s", pattern.c_str(), text.c_str()));
    }
    space_due_ = true;
    ++word_letters_;
    lone_element_letters_ = pattern.size() == 1 ? lone_element_letters_ + 1 : 0;
    if (on_letter) on_letter(pattern, text);
    if (on_text) on_text(text);
}

void Decoder::clear() {
    elems_.clear();
    space_due_ = false;
    pending_gap_.reset();
    gap_from_element_ = false;
    word_letters_ = 0;
    lone_letter_words_ = 0;
    lone_element_letters_ = 0;
}

}  // namespace velkor
