// The two paddles as one atomic word, so that a thread which looks at them only now and then (the
// audio thread, once a block) still learns of every press: the word carries each paddle's state,
// a count of its presses and which paddle was pressed last. A tap shorter than the look's period
// arrives as a press and a release on the same tick.
//
// Threads: set() on one thread (the window's); load() and replay() on the keyer's.
#pragma once

#include <atomic>
#include <cstdint>

#include "morse/keyer.h"

namespace velkor {

class PaddleWord {
public:
    // A paddle pressed or released; a press of a paddle already down (auto-repeat) changes nothing.
    void set(Paddle p, bool down) noexcept {
        std::uint32_t w = word_.load(std::memory_order_relaxed);
        const std::uint32_t bit = DOWN << shift(p);
        if (((w & bit) != 0) == down) return;
        if (down) {
            const std::uint32_t count = ((w >> count_shift(p)) + 1) & 0xff;
            w = (w & ~(0xffu << count_shift(p))) | (count << count_shift(p));
            w = (w & ~LAST_DAH) | (p == Paddle::Dah ? LAST_DAH : 0);
            w |= bit;
        } else {
            w &= ~bit;
        }
        word_.store(w, std::memory_order_release);
    }
    std::uint32_t load() const noexcept { return word_.load(std::memory_order_acquire); }

    // Hands the changes from `before` to `now` to the keyer, at its now(): the paddle pressed
    // last comes last, so that it is the one the keyer takes as pressed last.
    static void replay(std::uint32_t before, std::uint32_t now, Keyer& k) noexcept {
        if (before == now) return;
        const Paddle last = (now & LAST_DAH) ? Paddle::Dah : Paddle::Dit;
        const Paddle first = last == Paddle::Dah ? Paddle::Dit : Paddle::Dah;
        replay_one(before, now, first, k);
        replay_one(before, now, last, k);
    }

    static bool down(std::uint32_t w, Paddle p) noexcept { return (w >> shift(p)) & DOWN; }

private:
    static constexpr std::uint32_t DOWN = 1;
    static constexpr std::uint32_t LAST_DAH = 1u << 2;
    static constexpr unsigned shift(Paddle p) { return p == Paddle::Dit ? 0 : 1; }
    static constexpr unsigned count_shift(Paddle p) { return p == Paddle::Dit ? 8 : 16; }

    static void replay_one(std::uint32_t before, std::uint32_t now, Paddle p, Keyer& k) noexcept {
        const bool was = down(before, p);
        const bool is = down(now, p);
        const bool pressed = ((before >> count_shift(p)) & 0xff) != ((now >> count_shift(p)) & 0xff);
        if (!pressed) {
            if (was != is) k.paddle(p, is);
            return;
        }
        // Any number of presses since the last look come to one press (and a release if let go).
        if (was) k.paddle(p, false);
        k.paddle(p, true);
        if (!is) k.paddle(p, false);
    }

    std::atomic<std::uint32_t> word_{0};
};

}  // namespace velkor
