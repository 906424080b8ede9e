// StreamTone: one output stream open for the whole run, carrying the keying sidetone and at most
// one message at a time. The block computation lives in ToneMixer; this class ties it to a device
// (PortAudio by default) that is opened on a thread of its own (DeviceThread), so that creating
// and closing a StreamTone never waits on the audio library.
//
// Threads: any thread except the audio thread, with the rules of ToneMixer; close on one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_device.h"
#include "audio/device_thread.h"
#include "audio/tone_mixer.h"
#include "audio/wake_keeper.h"
#include "audio/wake_latency.h"

namespace velkor {

class StreamTone {
public:
    static constexpr int RATE = ToneMixer::RATE;
    static constexpr unsigned long FRAMES = 256;

    // Builds the table for freq and volume, then starts opening the default PortAudio output on
    // the device thread and returns; wait_open tells how that went. The platform's wake-up
    // request is held while sound plays: on a virtual machine a processor left to sleep between
    // blocks has been seen to wake over 20 ms late, most of the stream's buffer
    // (bench_audio_sink measures it).
    explicit StreamTone(double freq = 600, double volume = 0.6);
    // The same over another device (tests drive one by hand), with the wake-up request given or
    // none. The request keeps the processors from sleeping while sound is due (WakeKeeper).
    StreamTone(double freq, double volume, std::unique_ptr<AudioDevice> device,
               std::unique_ptr<WakeLatency> wake = nullptr);
    ~StreamTone();
    StreamTone(const StreamTone&) = delete;
    StreamTone& operator=(const StreamTone&) = delete;

    // How the opening went: the empty text when the device is running, otherwise the
    // description of what stopped it: the device's error, or TimeoutError when it has not opened
    // within `limit` (or the wait was interrupted). A stream that did not open within its limit
    // is given up: call nothing of its device again but close().
    struct Opened {
        bool ok = false;
        std::string error;        // description of the failure
        std::string description;  // which output the stream plays on
    };
    Opened wait_open(std::chrono::nanoseconds limit);
    // Releases a wait_open in progress (closing while the device is still being opened).
    void interrupt_open() { device_->interrupt(); }

    int rate() const { return RATE; }
    void set_tone(double freq, double volume) { mixer_->set_tone(freq, volume); }
    void on() {
        if (wake_) wake_->sound_due();
        mixer_->on();
    }
    void off() { mixer_->off(); }
    void play_samples(std::vector<std::int16_t> samples) {
        if (wake_) wake_->sound_due();
        mixer_->play_samples(std::move(samples));
    }
    void halt() { mixer_->halt(); }
    bool msg_done() const { return mixer_->msg_done(); }
    void wait_done() const { mixer_->wait_done(); }
    bool wait_done_for(std::chrono::nanoseconds t) const { return mixer_->wait_done_for(t); }
    std::optional<int> freq() const { return mixer_->freq(); }

    // Stops and closes the stream; errors are ignored. Waits at most `limit` for a device stuck
    // in its library, which then closes by itself if it ever comes back. Safe to call more than
    // once.
    void close(std::chrono::nanoseconds limit = DeviceThread::CLOSE_LIMIT) noexcept;

    ToneMixer& mixer() { return *mixer_; }

private:
    std::shared_ptr<ToneMixer> mixer_;
    std::unique_ptr<DeviceThread> device_;
    std::unique_ptr<WakeKeeper> wake_;  // null when no request is made
};

}  // namespace velkor
