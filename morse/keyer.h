// An electronic keyer for a pair of paddles: it forms perfectly timed elements from the state of
// the dit and dah paddles. Elements are 1 dit (dit) or 3 dits (dah) of key-down, each followed by
// 1 dit of key-up.
//
// Modes:
// - Iambic B and Iambic A (squeeze keying after DJ5IL). Both remember a paddle pressed while an
//   element is being formed, its trailing space included (paddle memory: a tap is sent next even
//   when released before the element ends). The opposite paddle wins over the same one, so a
//   squeeze alternates. They differ only when a squeeze is let go: in B an opposite paddle that
//   was down at any moment of the element asks for one more element, so releasing both during a
//   squeeze sends the extra opposite element; in A only a new press or a paddle still down at the
//   element's end counts, so the keyer stops after the element being formed.
// - Ultimatic: with both paddles down the one pressed last keys its element over and over; a
//   paddle pressed during an element is remembered as in the iambic modes.
// - Bug: the dit paddle makes automatic dits (a dit started is always completed); the dah paddle
//   keys straight, its contact alone deciding key-down and key-up.
//
// The keyer has no clock inside: time is a count of ticks chosen by the caller (audio samples in
// the stream, nanoseconds on the keyer thread). Paddle changes happen at now(); next() moves time
// on to the next key edge, so every edge falls exactly on a tick. A paddle press while the keyer
// is idle starts its element on that very tick.
//
// Not thread-safe: one thread drives it. It allocates nothing, so the audio thread may own one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace velkor {

enum class KeyerMode { IambicB, IambicA, Ultimatic, Bug };
enum class Paddle { Dit = 0, Dah = 1 };
// What a key-down was made by: an automatic element, or the straight dah contact of a bug.
enum class KeyerElement { Dit, Dah, Straight };

struct KeyerEdge {
    std::int64_t at = 0;
    bool down = false;
    KeyerElement element = KeyerElement::Dit;  // a key-up carries the element that ended
    friend bool operator==(const KeyerEdge&, const KeyerEdge&) = default;
};

class Keyer {
public:
    Keyer(KeyerMode mode, std::int64_t dit_ticks, std::int64_t start = 0);

    // The speed takes effect when the next element starts, so an element being formed keeps its
    // length. The mode at once, except between Bug and the others, which waits until the keyer is
    // idle (a bug's straight contact and an automatic element cannot hand over mid-element).
    void set_mode(KeyerMode mode);
    void set_dit(std::int64_t dit_ticks);
    KeyerMode mode() const { return mode_; }
    std::int64_t dit() const { return dit_; }

    // A paddle pressed or released at now(). A press of a paddle already down (auto-repeat)
    // changes nothing.
    void paddle(Paddle p, bool down);
    // The next key edge at or before `until`: time moves to it. When there is none, time moves
    // to `until` (never back) and nothing is returned.
    std::optional<KeyerEdge> next(std::int64_t until);

    std::int64_t now() const { return now_; }
    // The tick at which next() has something to do (an edge or a decision), if any.
    std::optional<std::int64_t> next_due() const;
    bool key_down() const { return out_down_; }
    bool paddle_down(Paddle p) const { return down_[idx(p)]; }
    // Nothing is being formed: the key is up, no element or trailing space runs, and no paddle
    // holds the key (only then can the silence that follows end a letter).
    bool idle() const { return phase_ == Phase::Idle && !out_down_ && pending_n_ == 0; }

private:
    enum class Phase { Idle, On, Off };
    static constexpr std::size_t idx(Paddle p) { return static_cast<std::size_t>(p); }
    static Paddle other(Paddle p) { return p == Paddle::Dit ? Paddle::Dah : Paddle::Dit; }

    void start(Paddle p);
    void end_phase();
    std::optional<Paddle> choose() const;
    void set_out(bool down, KeyerElement e);
    void apply_pending_mode();

    KeyerMode mode_;
    KeyerMode pending_mode_;
    std::int64_t dit_;
    std::int64_t pending_dit_;
    std::int64_t now_;

    std::array<bool, 2> down_{};
    std::array<bool, 2> pressed_during_{};  // pressed anew while the element was formed
    std::array<bool, 2> held_during_{};     // down at some moment of the element
    Paddle last_pressed_ = Paddle::Dit;

    Phase phase_ = Phase::Idle;
    Paddle cur_ = Paddle::Dit;  // the element being formed (Bug: always the dit)
    std::int64_t phase_end_ = 0;
    bool dit_on_ = false;    // an automatic element's key-down runs
    bool straight_ = false;  // Bug: the dah contact is closed
    bool out_down_ = false;
    KeyerElement out_elem_ = KeyerElement::Dit;

    std::array<KeyerEdge, 2> pending_{};
    std::size_t pending_n_ = 0;
    std::size_t pending_head_ = 0;
};

}  // namespace velkor
