#include "audio/stream_tone.h"

#include <utility>

#include "audio/portaudio_device.h"

namespace velkor {

StreamTone::StreamTone(double freq, double volume)
    : StreamTone(freq, volume, std::make_unique<PortAudioDevice>()) {}

StreamTone::StreamTone(double freq, double volume, std::unique_ptr<AudioDevice> device)
    : mixer_(std::make_unique<ToneMixer>(freq, volume)), device_(std::move(device)) {
    device_->start(*mixer_);
}

StreamTone::~StreamTone() {
    close();
}

void StreamTone::close() noexcept {
    if (device_) device_->close();
    // No block will come any more: a message still waiting to be heard never will be.
    mixer_->halt();
}

}  // namespace velkor
