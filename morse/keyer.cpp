/*
 * Turns paddle changes and elapsed ticks into key edges through a cycle of idle, key-down and
 * trailing space. A paddle change acts at the current tick and may start an element; next() steps
 * time from one phase end to the next, and when the trailing space is over choose() picks what
 * follows. Edges wait in a two-slot ring that next() drains before time moves. The caller must
 * therefore run next() up to the moment of a paddle change, until it returns nothing, before
 * reporting it.
 */
#include "morse/keyer.h"

#include <algorithm>

namespace velkor {

Keyer::Keyer(KeyerMode mode, std::int64_t dit_ticks, std::int64_t start)
    : mode_(mode),
      pending_mode_(mode),
      dit_(std::max<std::int64_t>(1, dit_ticks)),
      pending_dit_(dit_),
      now_(start) {}

void Keyer::set_mode(KeyerMode mode) {
    pending_mode_ = mode;
    apply_pending_mode();
}

void Keyer::set_dit(std::int64_t dit_ticks) {
    pending_dit_ = std::max<std::int64_t>(1, dit_ticks);
    if (idle()) dit_ = pending_dit_;
}

void Keyer::apply_pending_mode() {
    if (pending_mode_ == mode_) return;
    const bool bug_change = (pending_mode_ == KeyerMode::Bug) != (mode_ == KeyerMode::Bug);
    // The bug's straight contact and the automatic elements cannot hand over mid-element.
    if (bug_change && !idle()) return;
    mode_ = pending_mode_;
}

void Keyer::set_out(bool down, KeyerElement e) {
    if (out_down_ == down) return;
    out_down_ = down;
    if (down) out_elem_ = e;
    // Key-down and key-up on one tick key nothing: the pair is dropped.
    if (pending_n_ > 0) {
        const KeyerEdge& last = pending_[(pending_head_ + pending_n_ - 1) % pending_.size()];
        if (last.at == now_ && last.down != down) {
            --pending_n_;
            return;
        }
    }
    if (pending_n_ == pending_.size()) return;  // cannot happen: edges on one tick cancel
    pending_[(pending_head_ + pending_n_) % pending_.size()] = {now_, down, out_elem_};
    ++pending_n_;
}

void Keyer::paddle(Paddle p, bool down) {
    const std::size_t i = idx(p);
    if (down_[i] == down) return;
    down_[i] = down;
    if (down) {
        last_pressed_ = p;
        pressed_during_[i] = true;
        held_during_[i] = true;
    }
    if (mode_ == KeyerMode::Bug) {
        if (p == Paddle::Dah) {
            straight_ = down;
            // During an automatic dit the contact is only noted in straight_; end_phase() reads it
            // when the dit ends, so a dah contact still closed then holds the key down without a
            // break.
            if (!dit_on_) set_out(down, KeyerElement::Straight);
        } else if (down && phase_ == Phase::Idle) {
            start(Paddle::Dit);
        }
        return;
    }
    if (down && phase_ == Phase::Idle) start(p);
}

void Keyer::start(Paddle p) {
    apply_pending_mode();
    dit_ = pending_dit_;
    cur_ = (mode_ == KeyerMode::Bug) ? Paddle::Dit : p;
    // Presses count from zero, so the press that began this element does not ask for a second one,
    // while a paddle already down counts as held from the first tick.
    pressed_during_ = {};
    held_during_ = down_;
    phase_ = Phase::On;
    phase_end_ = now_ + (cur_ == Paddle::Dah ? 3 * dit_ : dit_);
    dit_on_ = true;
    set_out(true, cur_ == Paddle::Dah ? KeyerElement::Dah : KeyerElement::Dit);
}

std::optional<Paddle> Keyer::choose() const {
    auto wanted = [this](Paddle p) { return down_[idx(p)] || pressed_during_[idx(p)]; };
    switch (mode_) {
        case KeyerMode::IambicB:
        case KeyerMode::IambicA: {
            const Paddle opp = other(cur_);
            // With both paddles let go during a squeezed dit, held_during_ still has the dah, so B
            // sends it; that dah starts with nothing held, so the extra element is the last.
            const bool squeezed = mode_ == KeyerMode::IambicB && held_during_[idx(opp)];
            if (wanted(opp) || squeezed) return opp;
            if (wanted(cur_)) return cur_;
            return std::nullopt;
        }
        case KeyerMode::Ultimatic:
            if (wanted(last_pressed_)) return last_pressed_;
            if (wanted(other(last_pressed_))) return other(last_pressed_);
            return std::nullopt;
        case KeyerMode::Bug:
            if (wanted(Paddle::Dit)) return Paddle::Dit;
            return std::nullopt;
    }
    return std::nullopt;
}

void Keyer::end_phase() {
    if (phase_ == Phase::On) {
        dit_on_ = false;
        if (!straight_) set_out(false, out_elem_);
        phase_ = Phase::Off;
        phase_end_ = now_ + dit_;
        return;
    }
    // The trailing space is over: the paddles decide what follows.
    phase_ = Phase::Idle;
    if (const auto p = choose()) {
        start(*p);
    } else {
        pressed_during_ = {};
        held_during_ = {};
        apply_pending_mode();
        if (idle()) dit_ = pending_dit_;
    }
}

// The end of a trailing space is due too, so next() called for that tick may return no edge.
std::optional<std::int64_t> Keyer::next_due() const {
    if (pending_n_ > 0) return now_;
    if (phase_ == Phase::Idle) return std::nullopt;
    return phase_end_;
}

std::optional<KeyerEdge> Keyer::next(std::int64_t until) {
    for (;;) {
        if (pending_n_ > 0) {
            const KeyerEdge e = pending_[pending_head_];
            pending_head_ = (pending_head_ + 1) % pending_.size();
            --pending_n_;
            return e;
        }
        if (phase_ == Phase::Idle || phase_end_ > until) {
            now_ = std::max(now_, until);
            return std::nullopt;
        }
        // Time stops at each phase end even when until lies far beyond: with a dit of 100, a dah
        // begun at 0 gives its key-up at 300 and the next decision at 400.
        now_ = phase_end_;
        end_phase();
    }
}

}  // namespace velkor
