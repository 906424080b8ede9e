/*
 * Beats through a chain of one-shot timers: each is armed only after the beat before it returned
 * true, so a false return ends the chain.
 */
#include "app/engine/health_watch.h"

namespace velkor {

void HealthWatch::start(std::function<bool()> beat) {
    stop();
    misses_ = 0;
    beat_ = std::move(beat);
    schedule();
}

void HealthWatch::stop() {
    if (timer_) timers_.cancel(*timer_);
    timer_.reset();
    beat_ = nullptr;
}

void HealthWatch::schedule() {
    timer_ = timers_.after(beat_ms_, [this] {
        timer_.reset();
        if (!beat_ || !beat_()) return;
        schedule();
    });
}

bool HealthWatch::begin_ping() {
    if (busy_) return false;
    busy_ = true;
    return true;
}

bool HealthWatch::result(bool answered) {
    if (answered) {
        misses_ = 0;
        return false;
    }
    ++misses_;
    // With a limit of 2, miss, answer, miss gives 1 and the link stays.
    return misses_ >= max_misses_;
}

}  // namespace velkor
