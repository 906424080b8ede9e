/*
 * Holds back at most one release until the next press, poll or flush settles whether it was real.
 * Without regular polls, a release that no press follows would stay pending.
 */
#include "app/keying/repeat_filter.h"

#include <utility>

namespace velkor {

RepeatFilter::RepeatFilter(EdgeFn on_press, EdgeFn on_release)
    : on_press_(std::move(on_press)), on_release_(std::move(on_release)) {}

void RepeatFilter::press(double t, bool auto_repeat) {
    if (pending_release_) {
        if (auto_repeat || t - *pending_release_ < PAIR_WINDOW) {
            // Release-and-press pair of an auto-repeat: the key never went up.
            pending_release_.reset();
            if (on_pair_) on_pair_();
            return;
        }
        // The old release goes out before this press, keeping edges in order: released at 1.000
        // and pressed at 1.010 is 10 ms, too long for a pair.
        flush();
    }
    if (on_press_) on_press_(t);
}

void RepeatFilter::release(double t, bool auto_repeat) {
    if (auto_repeat) return;
    if (pending_release_) return;  // the first report of this release stands
    pending_release_ = t;
    if (on_reported_) on_reported_();
}

void RepeatFilter::poll(double now) {
    if (pending_release_ && now - *pending_release_ >= PAIR_WINDOW) flush();
}

void RepeatFilter::flush() {
    if (!pending_release_) return;
    const double t = *pending_release_;
    // Cleared before the callback, so a nested call cannot pass the same release on twice.
    pending_release_.reset();
    if (on_release_) on_release_(t);
}

}  // namespace velkor
