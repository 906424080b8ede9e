/*
 * Keeps the state of the reconnect tries: start() sets the first due time, begin() claims a try
 * once that time has come, and failed() sets the next, longer wait.
 */
#include "app/engine/reconnect_schedule.h"

#include <algorithm>

namespace velkor {

void ReconnectSchedule::start() {
    if (active_) return;
    active_ = true;
    trying_ = false;
    tries_ = 0;
    wait_ = FIRST_SECS;
    due_ = clock_() + wait_;
}

void ReconnectSchedule::stop() {
    active_ = false;
    trying_ = false;
}

bool ReconnectSchedule::begin() {
    if (!active_ || trying_ || clock_() < due_) return false;
    trying_ = true;
    ++tries_;
    return true;
}

void ReconnectSchedule::failed() {
    if (!active_ || !trying_) return;
    trying_ = false;
    // Failed tries in a row give waits of 5, 10, 20, 40 and then 60 seconds, since 80 is cut to
    // MAX_SECS.
    wait_ = std::min(MAX_SECS, wait_ * 2);
    due_ = clock_() + wait_;
}

std::optional<double> ReconnectSchedule::next_at() const {
    if (!active_ || trying_) return std::nullopt;
    return due_;
}

std::optional<double> ReconnectSchedule::wait_left() const {
    auto at = next_at();
    if (!at) return std::nullopt;
    return std::max(0.0, *at - clock_());
}

}  // namespace velkor
