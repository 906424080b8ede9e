// A device whose start blocks inside its "library" until the test releases it, as PortAudio's
// does when JACK's metadata database was left locked; it records what was called on it. And one
// that opens at once and blocks in its first re-open instead.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "audio/audio_device.h"
#include "manual_device.h"

namespace velkor::testing {

class StuckDevice : public AudioDevice {
public:
    struct Probe {
        std::mutex m;
        std::condition_variable cv;
        bool entered = false;
        bool released = false;
        bool closed = false;

        void release() {
            std::lock_guard lock(m);
            released = true;
            cv.notify_all();
        }
        bool is_closed() {
            std::lock_guard lock(m);
            return closed;
        }
        // Whether the device went into its library and stuck there, within a bound.
        bool stuck_within(std::chrono::milliseconds limit) {
            std::unique_lock lock(m);
            return cv.wait_for(lock, limit, [&] { return entered; });
        }
    };

    explicit StuckDevice(std::shared_ptr<Probe> probe) : p_(std::move(probe)) {}
    void start(ToneMixer&) override {
        std::unique_lock lock(p_->m);
        p_->entered = true;
        p_->cv.notify_all();
        p_->cv.wait(lock, [&] { return p_->released; });
    }
    void close() noexcept override {
        std::lock_guard lock(p_->m);
        p_->closed = true;
    }

private:
    std::shared_ptr<Probe> p_;
};

// Starts at once, with blocks the test computes (ManualDevice) and the latency it is asked (34.8
// ms by itself), but its first re-open blocks inside the "library" once the old stream is closed,
// until the test releases it, as a sound server that hangs while the stream is opened again
// does. The probe's `closed` is the final close, after the device thread came back.
class StuckReopenDevice : public ManualDevice {
public:
    static constexpr double OWN = 0.0348;

    explicit StuckReopenDevice(std::shared_ptr<StuckDevice::Probe> probe) : p_(std::move(probe)) {}
    void ask_at_least(double seconds) override { floor_ = seconds; }
    Latency latency() const override {
        const double l = std::max(floor_.load(), OWN);
        return {l, l};
    }
    void reopen(ToneMixer& mixer) override {
        ManualDevice::close();
        {
            std::unique_lock lock(p_->m);
            p_->entered = true;
            p_->cv.notify_all();
            p_->cv.wait(lock, [&] { return p_->released; });
        }
        ManualDevice::start(mixer);
        ++reopens;
    }
    void close() noexcept override {
        ManualDevice::close();
        std::lock_guard lock(p_->m);
        p_->closed = true;
    }
    std::atomic<int> reopens{0};

private:
    std::shared_ptr<StuckDevice::Probe> p_;
    std::atomic<double> floor_{0};
};

}  // namespace velkor::testing
