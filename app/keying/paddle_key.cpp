/*
 * Feeds the two Ctrl paddles to the keyer as dit and dah, and plays the keyer's timed reports back
 * into the straight key. Presses go through move to the keyer; elements return only when poll
 * drains the reports, so poll has to run regularly. Changes of mode or speed reach the keyer
 * through apply.
 */
#include "app/keying/paddle_key.h"

#include <utility>

#include "app/settings/number_settings.h"

namespace velkor {

PaddleKey::PaddleKey(StraightKey& key, PaddleKeyer* keyer, Hooks hooks)
    : key_(key), keyer_(keyer), hooks_(std::move(hooks)) {}

std::optional<KeyerMode> PaddleKey::mode_of(KeyInput k) {
    switch (k) {
        case KeyInput::PaddlesB:
            return KeyerMode::IambicB;
        case KeyInput::PaddlesA:
            return KeyerMode::IambicA;
        case KeyInput::PaddlesUltimatic:
            return KeyerMode::Ultimatic;
        case KeyInput::PaddlesBug:
            return KeyerMode::Bug;
        default:
            return std::nullopt;
    }
}

bool PaddleKey::paddle_mode() const {
    return hooks_.key_input && mode_of(hooks_.key_input()).has_value();
}

double PaddleKey::wpm() const {
    return hooks_.keyer_wpm ? hooks_.keyer_wpm() : KEYER_WPM_SETTING.def;
}

void PaddleKey::apply() {
    if (!keyer_) return;
    const std::optional<KeyerMode> mode = hooks_.key_input ? mode_of(hooks_.key_input()) : std::nullopt;
    if (!mode) {
        // With the held flags cleared, a release that arrives later changes nothing. Forgetting
        // the applied speed makes the next switch to a paddle mode set the decoder's speed again,
        // even if the number is the same.
        left_ = right_ = false;
        applied_wpm_.reset();
        keyer_->configure(false, KeyerMode::IambicB, wpm());
        return;
    }
    const double w = wpm();
    keyer_->configure(true, *mode, w);
    // An empty applied_wpm_ differs from every number, so the first apply in a paddle mode passes
    // the speed on. Repeating apply at the same speed leaves the decoder's own estimate alone.
    if (applied_wpm_ != w && hooks_.decoder_speed) hooks_.decoder_speed(w);
    applied_wpm_ = w;
}

void PaddleKey::left(bool down, double t) {
    move(true, down, t);
}

void PaddleKey::right(bool down, double t) {
    move(false, down, t);
}

void PaddleKey::move(bool left_key, bool down, double t) {
    if (!keyer_ || !paddle_mode()) return;
    bool& held = left_key ? left_ : right_;
    Paddle& as = left_key ? left_as_ : right_as_;
    if (held == down) return;
    held = down;
    // A release goes to the paddle its press went to, even if the swap changed meanwhile.
    if (down) {
        const bool swapped = hooks_.swapped && hooks_.swapped();
        as = (left_key != swapped) ? Paddle::Dit : Paddle::Dah;
    }
    keyer_->paddle(as, down, t);
}

void PaddleKey::release_all(double t) {
    if (left_) move(true, false, t);
    if (right_) move(false, false, t);
}

void PaddleKey::poll() {
    if (!keyer_) return;
    KeyerReport batch[64];
    for (;;) {
        const std::size_t n = keyer_->reports(batch, 64);
        for (std::size_t i = 0; i < n; ++i) {
            const KeyerReport& r = batch[i];
            switch (r.kind) {
                case KeyerReport::Kind::Down:
                    forming_ = true;
                    key_.key_down(r.t);
                    break;
                case KeyerReport::Kind::Up:
                    key_.key_up(r.t);
                    break;
                case KeyerReport::Kind::Idle:
                    forming_ = false;
                    break;
                case KeyerReport::Kind::Lost:
                    // The element's end will never come: discarded, as a key whose release
                    // cannot arrive, and the letter so far ends after its gap.
                    forming_ = false;
                    key_.abandon(r.t);
                    break;
            }
        }
        // A full batch may have left reports behind, so only a short one ends the loop.
        if (n < 64) return;
    }
}

bool PaddleKey::forming() const {
    // forming_ changes only when poll reads a report, so the keyer is asked as well.
    return forming_ || (keyer_ && keyer_->busy());
}

}  // namespace velkor
