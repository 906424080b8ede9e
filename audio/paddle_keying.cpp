#include "audio/paddle_keying.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace velkor {

PaddleKeying::PaddleKeying(std::function<std::shared_ptr<ToneMixer>()> live_mixer,
                           std::function<void()> sound_due, KeyerThread::Clock clock)
    : live_mixer_(std::move(live_mixer)), sound_due_(std::move(sound_due)), clock_(clock) {}

PaddleKeying::~PaddleKeying() {
    // A mixer outlives this object (the stream's): its keyer is left switched off.
    if (mixer_) mixer_->keyer_configure(false, mode_, dit_samples(wpm_));
}

std::int64_t PaddleKeying::dit_samples(double wpm) {
    return std::max<std::int64_t>(1, std::llround(1.2 * ToneMixer::RATE / std::max(1.0, wpm)));
}

void PaddleKeying::configure(bool on, KeyerMode mode, double wpm) {
    // A paddle held across a change of mode would stay down inside the keyer: the new mode
    // would key it on by itself, or take the next real press for one already seen.
    if (on != on_ || mode != mode_) let_go_of_paddles();
    on_ = on;
    mode_ = mode;
    wpm_ = wpm;
    apply();
}

void PaddleKeying::let_go_of_paddles() {
    for (Paddle p : {Paddle::Dit, Paddle::Dah}) {
        bool& held = held_[static_cast<int>(p)];
        if (!held) continue;
        held = false;
        if (mixer_)
            mixer_->keyer_paddle(p, false);
        else if (thread_)
            thread_->paddle(p, false, clock_());
    }
}

void PaddleKeying::apply() {
    if (mixer_) mixer_->keyer_configure(on_, mode_, dit_samples(wpm_));
    if (thread_) thread_->configure(on_ && !mixer_, mode_, wpm_);
}

bool PaddleKeying::stopped(const std::shared_ptr<ToneMixer>& m) const {
    const double now = clock_();
    const std::uint64_t blocks = m->stats().blocks;
    if (m != watched_ || blocks != watched_blocks_) {
        watched_ = m;
        watched_blocks_ = blocks;
        block_seen_at_ = now;
        return false;
    }
    return now - block_seen_at_ >= STOPPED_AFTER;
}

void PaddleKeying::leave_stopped_stream() {
    // Switched off with its paddles up: a stream that comes back finishes its element into a
    // ring that is emptied before the mixer is used again.
    for (Paddle p : {Paddle::Dit, Paddle::Dah}) drained_->keyer_paddle(p, false);
    drained_->keyer_configure(false, mode_, dit_samples(wpm_));
    const bool in_use = mixer_ == drained_;
    drained_.reset();
    stream_run_ = false;
    if (!in_use) return;
    mixer_.reset();
    if (!thread_) thread_ = std::make_unique<KeyerThread>(clock_);
    apply();
    // A paddle still held keys on from here, on the thread.
    const double now = clock_();
    for (Paddle p : {Paddle::Dit, Paddle::Dah})
        if (held_[static_cast<int>(p)]) thread_->paddle(p, true, now);
}

void PaddleKeying::choose() {
    if (busy()) return;
    std::shared_ptr<ToneMixer> live = live_mixer_ ? live_mixer_() : nullptr;
    // A stream that stopped forms nothing; one that comes back is taken again once the element
    // it was left in is over.
    if (live && live != drained_ && (stopped(live) || live->keyer_busy())) live = nullptr;
    if (live == mixer_ && (live || thread_)) return;
    if (mixer_) mixer_->keyer_configure(false, mode_, dit_samples(wpm_));
    mixer_ = std::move(live);
    if (mixer_ && mixer_ != drained_) {
        // What a mixer left behind, the end of a run it was once left in, is not ours.
        KeyerReport stale[64];
        while (mixer_->keyer_reports(stale, 64) > 0) {
        }
        drained_ = mixer_;
        stream_run_ = false;
    }
    if (!mixer_ && !thread_) thread_ = std::make_unique<KeyerThread>(clock_);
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
    if (drained_) {
        const bool gone = stopped(drained_);
        n = drained_->keyer_reports(out, max);
        for (std::size_t i = 0; i < n; ++i) {
            if (out[i].kind == KeyerReport::Kind::Down) stream_run_ = true;
            if (out[i].kind == KeyerReport::Kind::Idle) stream_run_ = false;
        }
        // Everything the stream formed before it stopped is passed on first.
        if (gone && n < max) {
            if (stream_run_) out[n++] = KeyerReport::lost(clock_());
            leave_stopped_stream();
        }
    }
    if (thread_) n += thread_->reports(out + n, max - n);
    return n;
}

bool PaddleKeying::busy() const {
    if (held_[0] || held_[1]) return true;
    if (drained_ && drained_->keyer_busy() && !stopped(drained_)) return true;
    return thread_ && thread_->busy();
}

}  // namespace velkor
