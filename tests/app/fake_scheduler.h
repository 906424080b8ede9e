// A scheduler on a test clock, for window and connection tests that must not wait on real timers.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <utility>

#include "app/engine/scheduler.h"

namespace velkor::test {

// Timers on a test clock: advance(ms) runs every timer that falls due, in time order (ties in
// the order scheduled).
class FakeScheduler : public Scheduler {
public:
    TimerId after(int ms, std::function<void()> fn) override {
        const TimerId id = next_id_++;
        timers_[{now_ms + ms, id}] = std::move(fn);
        return id;
    }
    void cancel(TimerId id) override {
        for (auto it = timers_.begin(); it != timers_.end(); ++it)
            if (it->first.second == id) {
                timers_.erase(it);
                return;
            }
    }
    void advance(long long ms) {
        const long long target = now_ms + ms;
        while (!timers_.empty() && timers_.begin()->first.first <= target) {
            auto it = timers_.begin();
            now_ms = it->first.first;
            auto fn = std::move(it->second);
            timers_.erase(it);
            fn();
        }
        now_ms = target;
    }
    std::size_t pending() const { return timers_.size(); }
    long long now_ms = 0;

private:
    TimerId next_id_ = 1;
    std::map<std::pair<long long, TimerId>, std::function<void()>> timers_;
};

}  // namespace velkor::test
