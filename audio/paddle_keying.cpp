#include "audio/paddle_keying.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace velkor {

PaddleKeying::PaddleKeying(std::function<std::shared_ptr<ToneMixer>()> live_mixer,
                           std::function<void()> sound_due)
    : live_mixer_(std::move(live_mixer)), sound_due_(std::move(sound_due)) {}

PaddleKeying::~PaddleKeying() {
    // A mixer outlives this object (the stream's): its keyer is left switched off.
    if (mixer_) mixer_->keyer_configure(false, mode_, dit_samples(wpm_));
}

std::int64_t PaddleKeying::dit_samples(double wpm) {
    return std::max<std::int64_t>(1, std::llround(1.2 * ToneMixer::RATE / std::max(1.0, wpm)));
}

void PaddleKeying::configure(bool on, KeyerMode mode, double wpm) {
    on_ = on;
    mode_ = mode;
    wpm_ = wpm;
    if (!on) held_[0] = held_[1] = false;
    apply();
}

void PaddleKeying::apply() {
    if (mixer_) mixer_->keyer_configure(on_, mode_, dit_samples(wpm_));
    if (thread_) thread_->configure(on_ && !mixer_, mode_, wpm_);
}

void PaddleKeying::choose() {
    if (busy()) return;
    std::shared_ptr<ToneMixer> live = live_mixer_ ? live_mixer_() : nullptr;
    if (live == mixer_ && (live || thread_)) return;
    if (mixer_) mixer_->keyer_configure(false, mode_, dit_samples(wpm_));
    mixer_ = std::move(live);
    if (mixer_) drained_ = mixer_;
    if (!mixer_ && !thread_) thread_ = std::make_unique<KeyerThread>();
    apply();
}

void PaddleKeying::paddle(Paddle p, bool down, double t) {
    if (!on_) return;
    bool& held = held_[static_cast<int>(p)];
    if (held == down) return;
    if (down) choose();
    held = down;
    if (mixer_) {
        if (down && sound_due_) sound_due_();
        mixer_->keyer_paddle(p, down);
    } else if (thread_) {
        thread_->paddle(p, down, t);
    }
}

std::size_t PaddleKeying::reports(KeyerReport* out, std::size_t max) {
    std::size_t n = 0;
    if (drained_) n += drained_->keyer_reports(out, max);
    if (thread_) n += thread_->reports(out + n, max - n);
    return n;
}

bool PaddleKeying::busy() const {
    if (held_[0] || held_[1]) return true;
    if (drained_ && drained_->keyer_busy()) return true;
    return thread_ && thread_->busy();
}

}  // namespace velkor
