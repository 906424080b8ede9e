#include "audio/stream_tone.h"

#include <utility>

#include "audio/portaudio_device.h"
#include "common/repr.h"

namespace velkor {

StreamTone::StreamTone(double freq, double volume)
    : StreamTone(freq, volume, std::make_unique<PortAudioDevice>(), WakeLatency::platform()) {}

StreamTone::StreamTone(double freq, double volume, std::unique_ptr<AudioDevice> device,
                       std::unique_ptr<WakeLatency> wake)
    : mixer_(std::make_shared<ToneMixer>(freq, volume)),
      device_(std::make_unique<DeviceThread>(std::move(device), mixer_)) {
    if (wake) wake_ = std::make_unique<WakeKeeper>(std::move(wake), [m = mixer_] { return m->sounding(); });
}

StreamTone::~StreamTone() {
    close();
}

StreamTone::Opened StreamTone::wait_open(std::chrono::nanoseconds limit) {
    Opened r;
    switch (device_->wait_started(limit)) {
        case DeviceThread::State::running:
            r.ok = true;
            r.description = device_->description();
            if (wake_) r.description += ", " + wake_->note();
            break;
        case DeviceThread::State::failed:
            r.error = device_->error();
            break;
        case DeviceThread::State::closed:
            r.error = repr(Value(ErrorValue{"RuntimeError", {Value("the audio stream was closed")}}));
            break;
        case DeviceThread::State::starting: {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
            r.error = repr(Value(
                ErrorValue{"TimeoutError",
                           {Value("the audio device did not open within " + std::to_string(ms) + " ms")}}));
            break;
        }
    }
    return r;
}

void StreamTone::close(std::chrono::nanoseconds limit) noexcept {
    if (wake_) wake_->stop();
    device_->close(limit);
    // No block will come any more: a message still waiting to be heard never will be.
    mixer_->halt();
}

}  // namespace velkor
