// Adaptive keying decoder: the timing of a hand key back to text.
//
// The caller reports each key press and release with a time in seconds on one monotonic clock of
// its choosing, and calls tick() regularly (the terminal: every 20 ms) so that the silence after a
// letter or a word is noticed while the key stays up. There is no clock inside, so the same times
// always give the same output.
//
// Every element is classified against `threshold()`, midway between running averages of the
// operator's own dits and dahs. Letters are looked up in DECODE; a pattern without an entry comes
// out as "[" pattern "]"; ERROR_DITS or more dits and nothing else ask the caller to erase the last
// word (on_letter(pattern, "<HH>") then on_erase(), no text).
//
// Not thread-safe: call it from one thread; every callback runs on the calling thread, inside the
// call. An exception thrown by a callback propagates to the caller of key_down, key_up, tick or
// cancel, after the decoder's state has been updated.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "morse/morse_tables.h"

namespace velkor {

// A decoded letter (a character, a bracketed prosign such as "<AR>", or "[" pattern "]"),
// or " " for a word gap.
using DecoderTextFn = std::function<void(const std::string& text)>;
// Each element once classified: "." or "-", its duration in ms, the threshold used in ms.
using DecoderElementFn =
    std::function<void(const std::string& element, double duration_ms, double threshold_ms)>;
// A letter has ended: its pattern and decoded text ("<HH>" for the error signal).
using DecoderLetterFn = std::function<void(const std::string& pattern, const std::string& text)>;
// The error signal was keyed: erase the last word.
using DecoderEraseFn = std::function<void()>;
// One diagnostic line (without a line end).
using DecoderDebugFn = std::function<void(const std::string& line)>;

// The decoder's callbacks, each optional: an empty function is not called.
struct DecoderCallbacks {
    DecoderTextFn on_text = {};
    DecoderElementFn on_element = {};
    DecoderLetterFn on_letter = {};
    DecoderEraseFn on_erase = {};
    DecoderDebugFn on_debug = {};
};

class Decoder {
public:
    static constexpr double MIN_DIT = 0.025;  // lower bound of the dit average (48 WPM)
    static constexpr double MAX_DIT = 0.5;    // upper bound of the dit average (2.4 WPM)
    static constexpr double BOUNCE = 0.012;   // shorter key-down periods are contact bounce
    static constexpr double ALPHA = 0.3;      // weight of the newest element in an average
    static constexpr int ERROR_DITS = 6;      // this many dits or more, alone, is the error signal

    using TextFn = DecoderTextFn;
    using ElementFn = DecoderElementFn;
    using LetterFn = DecoderLetterFn;
    using EraseFn = DecoderEraseFn;
    using DebugFn = DecoderDebugFn;
    using Callbacks = DecoderCallbacks;

    explicit Decoder(double wpm = 15.0, double letter_factor = 2.5, double word_factor = 6.0,
                     Callbacks callbacks = {});

    // Resets the speed estimate: dit = 1.2 / max(1, wpm), dah = 3 x dit.
    void set_wpm(double wpm);

    // Key pressed at time t (seconds). First runs tick(t), so a letter or word that ended before
    // this press is emitted first; then starts the element unless one is already in progress.
    void key_down(double t);

    // Key released at time t: classifies the element (or ignores it as bounce when shorter than
    // BOUNCE) and restarts the gap timing. Does nothing when the key was not down.
    void key_up(double t);

    // Throws away the element in progress (if any, with a debug line); the gap timing restarts at
    // t and the letter keyed so far stays.
    void cancel(double t);

    // Notices the end of a letter (gap over letter_factor dits) and of a word (gap over
    // word_factor dits) while the key is up; both can be emitted by one call, letter first.
    void tick(double t);

    // Forgets the partial letter and any pending word gap; the speed estimate and the key state
    // stay. The terminal calls it when the send box is cleared.
    void clear();

    // Midway between the dit and dah averages, in seconds.
    double threshold() const { return (dit + dah) / 2.0; }
    // Speed estimate from the dit average, in words per minute.
    double wpm() const { return 1.2 / dit; }

    // State, public for displays and tests.
    double dit = 0;                 // running average of dits, seconds
    double dah = 0;                 // running average of dahs, seconds
    double letter_factor = 2.5;     // a gap longer than this many dits ends a letter
    double word_factor = 6.0;       // a gap longer than this many dits ends a word
    Pattern elems;                  // elements of the letter being keyed
    std::optional<double> down_at;  // when the key went down; empty while it is up
    std::optional<double> last_up;  // when the key last went up (or an element was discarded)
    bool space_due = false;         // a letter was emitted since the last word gap

    // Callbacks; may also be set or replaced after construction.
    TextFn on_text;
    ElementFn on_element;
    LetterFn on_letter;
    EraseFn on_erase;
    DebugFn on_debug;

private:
    void debug(const std::string& line);
};

}  // namespace velkor
