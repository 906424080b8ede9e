// The first of several outputs that opens: the sound server's own where one answers, PortAudio
// otherwise. The choice is made at each start; a re-open stays on the output that was chosen.
//
// Threads: as AudioDevice: every call on the device thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "audio/audio_device.h"

namespace velkor {

class FirstDevice : public AudioDevice {
public:
    // `choices` best first; none may be null.
    explicit FirstDevice(std::vector<std::unique_ptr<AudioDevice>> choices) : choices_(std::move(choices)) {}
    ~FirstDevice() override { FirstDevice::close(); }

    // Throws the last choice's error when none opens.
    void start(ToneMixer& mixer) override;
    std::string description() const override { return active_ ? active_->description() : std::string(); }
    std::string kind() const override { return active_ ? active_->kind() : AudioDevice::kind(); }
    void close() noexcept override;
    void ask_at_least(double seconds) override;
    Latency latency() const override { return active_ ? active_->latency() : Latency{}; }
    void reopen(ToneMixer& mixer) override;

    // The output that is open, or null (tests).
    const AudioDevice* active() const { return active_; }

private:
    std::vector<std::unique_ptr<AudioDevice>> choices_;
    AudioDevice* active_ = nullptr;
    double at_least_ = 0;
};

}  // namespace velkor
