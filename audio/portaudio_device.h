// The PortAudio output: default output device, 44,100 Hz, one channel, 16-bit signed samples,
// 256 frames per callback, the device's low suggested latency, callback mode.
#pragma once

#include "audio/audio_device.h"

namespace velkor {

class PortAudioDevice : public AudioDevice {
public:
    static constexpr double SAMPLE_RATE = 44100.0;
    static constexpr unsigned long FRAMES = 256;

    PortAudioDevice() = default;
    ~PortAudioDevice() override;

    // Throws AudioError("PortAudioError", ...) when PortAudio cannot be initialised or the
    // stream cannot be opened or started.
    void start(ToneMixer& mixer) override;
    void close() noexcept override;

private:
    void* stream_ = nullptr;  // PaStream
    bool initialised_ = false;
};

}  // namespace velkor
