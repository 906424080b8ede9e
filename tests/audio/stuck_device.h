// A device whose start blocks inside its "library" until the test releases it, as PortAudio's
// does when JACK's metadata database was left locked; it records what was called on it.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "audio/audio_device.h"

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

}  // namespace velkor::testing
