// Turns the press and release reports of one key into clean key-down and key-up edges.
//
// A held key normally arrives as one press followed by auto-repeat presses; those are passed on
// and the keyer ignores them (a second key-down changes nothing). Some window systems instead
// report auto-repeat as release-and-press pairs that follow each other within a fraction of a
// millisecond. A release is therefore held back for PAIR_WINDOW seconds: a press of the same key
// within that window makes the pair an auto-repeat and both are dropped; otherwise the release is
// passed on with the time at which it happened, so element durations stay exact. Releases that
// the toolkit itself flags as auto-repeat are dropped at once.
#pragma once

#include <functional>
#include <optional>

namespace velkor {

class RepeatFilter {
public:
    // No human re-presses a key this quickly (contact bounce alone lasts longer).
    static constexpr double PAIR_WINDOW = 0.004;

    using EdgeFn = std::function<void(double t)>;

    RepeatFilter(EdgeFn on_press, EdgeFn on_release);

    // Optional: told at once when a release is reported and held back, and when a held-back
    // release turns out to be half of an auto-repeat pair (a sidetone can follow the key at once).
    void set_release_reported(std::function<void()> fn) { on_reported_ = std::move(fn); }
    void set_pair_dropped(std::function<void()> fn) { on_pair_ = std::move(fn); }

    // A press reported at time t (seconds); auto_repeat as flagged by the toolkit.
    void press(double t, bool auto_repeat);
    // A release reported at time t.
    void release(double t, bool auto_repeat);
    // Passes on a held-back release once its pair window has passed by time now.
    void poll(double now);
    // Passes on a held-back release at once (the caller knows no pair can follow).
    void flush();

    bool release_pending() const { return pending_release_.has_value(); }
    std::optional<double> pending_release_time() const { return pending_release_; }

private:
    EdgeFn on_press_;
    EdgeFn on_release_;
    std::function<void()> on_reported_;
    std::function<void()> on_pair_;
    std::optional<double> pending_release_;
};

}  // namespace velkor
