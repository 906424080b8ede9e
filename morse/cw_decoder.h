// Adaptive keying decoder: the timing of a hand key back to text.
//
// The caller reports each key press and release with a time in seconds on one monotonic clock of
// its choosing, and calls tick() regularly (the terminal: every 20 ms) so that the silence after a
// letter or a word is noticed while the key stays up. There is no clock inside, so the same times
// always give the same output.
//
// Every element is classified against `threshold()`, midway between running averages of the
// operator's own dits and dahs. A letter ends after a gap of `letter_factor` dits and a word after
// `word_factor` dits. With `auto_gap` set (the terminal's "Auto") the decoder reads the sender by
// ratio instead, as hand timing errs in proportion to the length keyed: elements split where a
// length is as likely a dit as a dah (near the harmonic mean of their averages); letters end
// midway (by ratio) between running averages of the operator's own gaps inside letters and
// between letters, learnt from every gap whether the option is on or not; words end midway by
// ratio between the learnt letter gap and word_factor / letter_factor times it; the averages move
// more slowly; and a letter without an entry is read again with its least certain element or gap
// taken the other way. Letters are looked up in DECODE; a pattern without an entry comes out as
// "[" pattern "]"; ERROR_DITS or more dits and nothing else ask the caller to erase the last word
// (on_letter(pattern, "<HH>") then on_erase(), no text).
//
// The tuning is set with configure() and the state is read through getters; only the decoder's
// own calls change them.
//
// Not thread-safe: call it from one thread; every callback runs on the calling thread, inside the
// call. An exception thrown by a callback propagates to the caller of key_down, key_up, tick or
// cancel, after the decoder's state has been updated.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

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

// How the decoder ends letters and words; the terminal sets it from its letter gap setting.
struct DecoderTuning {
    double letter_factor = 2.5;  // a gap longer than this many dits ends a letter
    double word_factor = 6.0;    // a gap longer than this many dits ends a word
    bool auto_gap = false;       // read the sender by ratio, on learnt gaps (see above)
};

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

    // Bounds of the learnt gaps, in dits of the current dit average. They keep the two averages
    // apart, so that a run of odd spacing (every gap alike, a hesitation, a bouncing contact)
    // cannot pull them together and leave no room for a letter end between them.
    static constexpr double MIN_INNER_GAP = 0.5;  // gap inside a letter
    static constexpr double MAX_INNER_GAP = 2.5;
    static constexpr double MIN_OUTER_GAP = 2.0;  // gap between letters
    static constexpr double MAX_OUTER_GAP = 12.0;
    static constexpr double MIN_GAP_RATIO = 1.5;  // the gap between letters over the one inside
    // After this many one-letter words in a row the "word" gaps are taken for wide (Farnsworth)
    // letter spacing and learnt as gaps between letters, up to twice the word limit; otherwise
    // such a sender's letter gaps would all count as word gaps and never be learnt.
    static constexpr int LONE_LETTER_WORDS = 3;
    // A gap between letters is learnt only up to this many times their average, well short of
    // the 7/3 that a word gap has, so that short word gaps cannot pull the average (and with it
    // the word limit) up step by step.
    static constexpr double MAX_OUTER_STEP = 1.5;
    // After this many one-element letters in a row the gaps that ended them are taken for gaps
    // inside letters when shorter than the average between letters: every element coming out as
    // a letter of its own (E, T, E, T...) means the letter limit sits below the sender's spacing.
    static constexpr int LONE_ELEMENT_LETTERS = 4;
    // Used for the word gap when the factors give no usable ratio (the terminal's 2.4).
    static constexpr double DEFAULT_WORD_RATIO = 2.4;
    // Weight of the newest element, or gap between letters, in its average with auto_gap set,
    // once the average has taken ten. Slower than ALPHA: at 30 % jitter an average over the last
    // three or so strays 7 % each way, enough to push the split points into the tails of both
    // classes, while one over ten or so strays about 4 % and still follows a speed drifting by a
    // few per cent over a word. The first samples weigh 1/n (at most ALPHA), so that a sender far
    // from the starting speed or spacing is learnt as fast as before. The gap between letters
    // carries the word limit too; the gap inside letters comes two or three times a letter and
    // keeps ALPHA, so that a sender with wide gaps inside letters is learnt as quickly as before.
    static constexpr double AUTO_ALPHA = 0.1;
    // Bound of the learnt spread of element lengths (their standard deviation over their
    // average), which moves the element threshold with auto_gap set.
    static constexpr double MAX_SPREAD = 0.3;

    using TextFn = DecoderTextFn;
    using ElementFn = DecoderElementFn;
    using LetterFn = DecoderLetterFn;
    using EraseFn = DecoderEraseFn;
    using DebugFn = DecoderDebugFn;
    using Callbacks = DecoderCallbacks;
    using Tuning = DecoderTuning;

    explicit Decoder(double wpm = 15.0, double letter_factor = 2.5, double word_factor = 6.0,
                     Callbacks callbacks = {});

    // Sets how letters and words end; the speed estimate, the learnt gaps and the letter being
    // keyed stay.
    void configure(const Tuning& tuning) { tuning_ = tuning; }
    const Tuning& tuning() const { return tuning_; }

    // Resets the speed estimate: dit = 1.2 / max(1, wpm), dah = 3 x dit, and the learnt gaps to
    // one dit inside a letter and three between letters.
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

    // The threshold the next element is classified against, in seconds: midway between the dit
    // and dah averages, or with auto_gap where a length is as likely either, each straying in
    // proportion to its length by the learnt spread (the harmonic mean when that is small).
    double threshold() const;
    // Speed estimate from the dit average, in words per minute.
    double wpm() const { return 1.2 / dit_; }
    // A silence longer than this (seconds) ends a letter: letter_factor x dit, or with auto_gap
    // the geometric mean of the learnt gaps.
    double letter_limit() const;
    // A silence longer than this (seconds) ends a word: word_factor x dit, or with auto_gap the
    // learnt gap between letters times the square root of word_factor / letter_factor (2.4 in
    // the terminal).
    double word_limit() const;

    // Running averages of dits and dahs, seconds.
    double dit() const { return dit_; }
    double dah() const { return dah_; }
    // Running averages of gaps inside letters and between letters (not words), seconds.
    double inner_gap() const { return inner_gap_; }
    double outer_gap() const { return outer_gap_; }
    // Elements of the letter being keyed.
    const Pattern& elems() const { return elems_; }
    // When the key went down; empty while it is up.
    std::optional<double> down_at() const { return down_at_; }
    // When the key last went up (or an element was discarded); empty until the first element.
    std::optional<double> last_up() const { return last_up_; }
    // A letter was emitted since the last word gap.
    bool space_due() const { return space_due_; }

    // Callbacks; may also be set or replaced after construction.
    TextFn on_text;
    ElementFn on_element;
    LetterFn on_letter;
    EraseFn on_erase;
    DebugFn on_debug;

private:
    void debug(const std::string& line);
    void clamp_gaps();
    void learn_gap();
    // The weight of the next sample of an average that has taken `seen` so far (counted here).
    double weight(int& seen) const;
    void end_letter(const Pattern& pattern);
    bool read_again(const Pattern& pattern);
    void emit_letter(const Pattern& pattern);

    Tuning tuning_;
    double dit_ = 0;
    double dah_ = 0;
    double inner_gap_ = 0;
    double outer_gap_ = 0;
    Pattern elems_;
    std::optional<double> down_at_;
    std::optional<double> last_up_;
    bool space_due_ = false;

    // A silence measured at a key-down, learnt once the element it led to proves real (not a
    // bounce); a gap next to a bounce, a discarded element or a cleared letter is not learnt.
    struct PendingGap {
        double seconds = 0;
        bool inner = false;            // the letter went on after it
        bool spacing_changed = false;  // taken as a gap of the other kind than the limits said
    };
    bool gap_from_element_ = false;  // last_up is the end of a real element
    int word_letters_ = 0;           // letters emitted since the last word gap
    int lone_letter_words_ = 0;      // one-letter words in a row, up to the last word gap
    int lone_element_letters_ = 0;   // one-element letters in a row, up to the last letter end
    std::optional<PendingGap> pending_gap_;
    // Samples taken by each average since the speed was set (or the spacing proved other).
    double spread_ = 0;
    int dits_seen_ = 0, dahs_seen_ = 0, inner_seen_ = 0, outer_seen_ = 0;
    // The letter being keyed as measured, for reading it again: each element's duration over the
    // threshold it was classified against, and each gap inside it over the letter limit of its
    // time (0 where the gap is not a silence between two real elements).
    std::vector<double> elem_ratios_;
    std::vector<double> gap_ratios_;
    double gap_ratio_ = 0;  // the silence before the element in progress, as above
};

}  // namespace velkor
