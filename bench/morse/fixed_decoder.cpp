/*
 * Presses collect as dots and dashes in elems_ until a tick finds the silence since last_up_ long
 * enough to decode them. Times must not run backwards, and the last letter needs a tick after its
 * release.
 */
#include "fixed_decoder.h"

#include <algorithm>
#include <utility>

#include "morse/cw_decoder.h"
#include "morse/morse_tables.h"

namespace velkor::bench {

FixedDecoder::FixedDecoder(double wpm, double letter_factor, double word_factor,
                           std::function<void(const std::string&)> on_text, std::function<void()> on_erase)
    : dit_(1.2 / std::max(1.0, wpm)),
      letter_factor_(letter_factor),
      word_factor_(word_factor),
      on_text_(std::move(on_text)),
      on_erase_(std::move(on_erase)) {}

void FixedDecoder::key_down(double t) {
    // Ends a pending letter or word first, since tick returns at once while down_at_ is set.
    tick(t);
    if (!down_at_) down_at_ = t;
}

void FixedDecoder::key_up(double t) {
    if (!down_at_) return;
    const double d = t - *down_at_;
    down_at_.reset();
    last_up_ = t;
    // last_up_ has already moved, so even a dropped bounce restarts the gap.
    if (d < Decoder::BOUNCE) return;
    elems_ += d < 2.0 * dit_ ? '.' : '-';
}

void FixedDecoder::tick(double t) {
    if (down_at_ || !last_up_) return;
    const double gap = t - *last_up_;
    if (!elems_.empty() && gap > letter_factor_ * dit_) {
        const std::string pattern = std::exchange(elems_, std::string{});
        if (pattern.size() >= static_cast<std::size_t>(Decoder::ERROR_DITS) &&
            pattern.find('-') == std::string::npos) {
            space_due_ = false;
            if (on_erase_) on_erase_();
            return;
        }
        const auto text = decode_pattern(pattern);
        space_due_ = true;
        if (on_text_) on_text_(text ? *text : "[" + pattern + "]");
    }
    // One late tick can give both letter and space: at 20 WPM with factors 2.5 and 6, any gap over
    // 0.36 s.
    if (space_due_ && elems_.empty() && gap > word_factor_ * dit_) {
        space_due_ = false;
        if (on_text_) on_text_(" ");
    }
}

}  // namespace velkor::bench
