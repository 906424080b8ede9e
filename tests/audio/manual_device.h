// An output device whose "audio thread" is the test: every pump() computes blocks exactly as a
// real device's callback would, so a test decides when sound advances.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "audio/audio_device.h"
#include "audio/tone_mixer.h"

namespace velkor::testing {

class ManualDevice : public AudioDevice {
public:
    static constexpr std::size_t FRAMES = 256;

    void start(ToneMixer& mixer) override {
        std::lock_guard lock(m_);
        mixer_ = &mixer;
        started_ = true;
    }
    std::string description() const override { return "manual device"; }
    void close() noexcept override {
        std::lock_guard lock(m_);
        mixer_ = nullptr;
        closed_ = true;
    }

    // Computes `blocks` blocks and returns their samples (nothing once closed).
    std::vector<std::int16_t> pump(std::size_t blocks = 1) {
        std::lock_guard lock(m_);
        std::vector<std::int16_t> out;
        if (!mixer_) return out;
        out.resize(blocks * FRAMES);
        for (std::size_t b = 0; b < blocks; ++b) mixer_->fill(out.data() + b * FRAMES, FRAMES);
        return out;
    }

    bool started() const {
        std::lock_guard lock(m_);
        return started_;
    }
    bool closed() const {
        std::lock_guard lock(m_);
        return closed_;
    }

private:
    mutable std::mutex m_;
    ToneMixer* mixer_ = nullptr;
    bool started_ = false;
    bool closed_ = false;
};

}  // namespace velkor::testing
