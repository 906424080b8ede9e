/*
 * Holds a wake-up latency request from the moment sound is announced until a tail has passed
 * without any. sound_due takes the request on the caller's thread; a worker thread polls the
 * sounding callback and gives it back. Both work on the held flag and the last-sound time under
 * one lock.
 */
#include "audio/wake_keeper.h"

#include <algorithm>
#include <utility>

namespace velkor {

WakeKeeper::WakeKeeper(std::unique_ptr<WakeLatency> latency, std::function<bool()> sounding,
                       std::chrono::milliseconds tail)
    : latency_(std::move(latency)), sounding_(std::move(sounding)), tail_(tail) {
    available_ = latency_->hold();
    if (available_)
        latency_->release();
    else
        problem_ = latency_->problem();
    // Started only when the trial hold succeeded, so stop has to check joinable before it joins.
    if (available_) thread_ = std::thread([this] { run(); });
}

WakeKeeper::~WakeKeeper() {
    stop();
}

void WakeKeeper::sound_due() {
    std::lock_guard lock(m_);
    // Stamped before the early return, so a call while the request is already held still restarts
    // the tail.
    last_sound_ = Clock::now();
    if (held_ || !available_ || stopping_) return;
    held_ = latency_->hold();
    if (!held_) {
        // Refused now though it worked before (the device went away): stop asking.
        available_ = false;
        problem_ = latency_->problem();
        return;
    }
    cv_.notify_all();
}

bool WakeKeeper::held() const {
    std::lock_guard lock(m_);
    return held_;
}

std::string WakeKeeper::note() const {
    std::lock_guard lock(m_);
    if (available_) return "processor wake-ups kept short while sound plays";
    return "processor wake-ups not held (" + problem_ + ")";
}

void WakeKeeper::stop() noexcept {
    {
        std::lock_guard lock(m_);
        if (stopping_) return;
        stopping_ = true;
        cv_.notify_all();
    }
    // Joined with the lock released, because run must retake it to leave its wait.
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(m_);
    if (held_) latency_->release();
    held_ = false;
}

void WakeKeeper::run() {
    // Looks often enough that the tail ends close to its length, rarely enough to cost nothing.
    const auto beat = std::max(std::chrono::milliseconds(10), tail_ / 8);
    std::unique_lock lock(m_);
    while (!stopping_) {
        if (!held_) {
            cv_.wait(lock, [this] { return stopping_ || held_; });
            continue;
        }
        // With a tail of 800 ms this looks every 100 ms, so the release can trail the tail's end
        // by about one beat.
        cv_.wait_for(lock, beat, [this] { return stopping_; });
        if (stopping_) break;
        const auto now = Clock::now();
        if (sounding_())
            last_sound_ = now;
        else if (now - last_sound_ >= tail_) {
            latency_->release();
            held_ = false;
        }
    }
}

}  // namespace velkor
