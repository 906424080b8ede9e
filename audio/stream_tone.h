// StreamTone: one output stream open for the whole run, carrying the keying sidetone and at most
// one message at a time. The block computation lives in ToneMixer; this class ties it to a device
// (PortAudio by default).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "audio/audio_device.h"
#include "audio/tone_mixer.h"

namespace velkor {

class StreamTone {
public:
    static constexpr int RATE = ToneMixer::RATE;
    static constexpr unsigned long FRAMES = 256;

    // Builds the table for freq and volume, then opens and starts the default PortAudio output.
    // Any failure is thrown to the creator (AudioError "PortAudioError" for the device).
    explicit StreamTone(double freq = 600, double volume = 0.6);
    // The same over another device (tests drive one by hand).
    StreamTone(double freq, double volume, std::unique_ptr<AudioDevice> device);
    ~StreamTone();
    StreamTone(const StreamTone&) = delete;
    StreamTone& operator=(const StreamTone&) = delete;

    int rate() const { return RATE; }
    void set_tone(double freq, double volume) { mixer_->set_tone(freq, volume); }
    void on() { mixer_->on(); }
    void off() { mixer_->off(); }
    void play_samples(std::vector<std::int16_t> samples) { mixer_->play_samples(std::move(samples)); }
    void halt() { mixer_->halt(); }
    bool msg_done() const { return mixer_->msg_done(); }
    void wait_done() const { mixer_->wait_done(); }
    bool wait_done_for(std::chrono::nanoseconds t) const { return mixer_->wait_done_for(t); }
    std::optional<int> freq() const { return mixer_->freq(); }

    // Stops and closes the stream; errors are ignored. Safe to call more than once.
    void close() noexcept;

    ToneMixer& mixer() { return *mixer_; }

private:
    std::unique_ptr<ToneMixer> mixer_;
    std::unique_ptr<AudioDevice> device_;
};

}  // namespace velkor
