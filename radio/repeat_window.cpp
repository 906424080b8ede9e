/*
 * Keeps the last time each transmission was heard; heard() only adds or refreshes entries, so the
 * caller must also call prune().
 */
#include "radio/repeat_window.h"

#include <iterator>

namespace velkor {

bool RepeatWindow::heard(const Transmission& t, double now) {
    auto [it, inserted] = last_.try_emplace(t, now);
    if (inserted) return false;
    const double before = it->second;
    it->second = now;
    // Measured from the previous copy, not the first: copies at 0, 29 and 58 seconds make the last
    // two repeats.
    return now - before < WINDOW_SECS;
}

void RepeatWindow::prune(double now) {
    if (last_.size() <= PRUNE_ABOVE) return;
    std::erase_if(last_, [now](const auto& kv) { return now - kv.second >= WINDOW_SECS; });
}

}  // namespace velkor
