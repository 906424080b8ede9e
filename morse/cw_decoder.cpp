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
}

void Decoder::debug(const std::string& line) {
    if (on_debug) on_debug(line);
}

void Decoder::key_down(double t) {
    tick(t);
    if (!down_at) down_at = t;
}

void Decoder::key_up(double t) {
    if (!down_at) return;
    const double d = t - *down_at;
    down_at.reset();
    last_up = t;  // a bounce restarts the gap timing too
    if (d < BOUNCE) {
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
}

void Decoder::tick(double t) {
    if (down_at || !last_up) return;
    const double gap = t - *last_up;
    if (!elems.empty() && gap > letter_factor * dit) {
        const Pattern pattern = std::exchange(elems, Pattern{});
        if (pattern.size() >= static_cast<std::size_t>(ERROR_DITS) && all_dits(pattern)) {
            debug(format("letter %-8s -> ERROR (erase last word)", pattern.c_str()));
            space_due = false;
            if (on_letter) on_letter(pattern, "<HH>");
            if (on_erase) on_erase();
            return;
        }
        const std::optional<std::string> decoded = decode_pattern(pattern);
        const std::string text = decoded ? *decoded : "[" + pattern + "]";
        debug(format("letter %-8s -> %s", pattern.c_str(), text.c_str()));
        space_due = true;
        if (on_letter) on_letter(pattern, text);
        if (on_text) on_text(text);
    }
    if (space_due && elems.empty() && gap > word_factor * dit) {
        space_due = false;
        debug("word gap");
        if (on_text) on_text(" ");
    }
}

void Decoder::clear() {
    elems.clear();
    space_due = false;
}

}  // namespace velkor
