// StreamTone: one output stream for the whole run, carrying the keying sidetone and at most one
// message at a time. The block computation lives in ToneMixer; this class ties it to a device
// (PortAudio by default) that is opened on a thread of its own (DeviceThread), so that creating
// and closing a StreamTone never waits on the audio library.
//
// The latency asked of the device follows LatencyRule: when the device plays gaps while sound is
// due, the device thread re-opens it with a deeper buffer at the next quiet moment. A re-open
// never starts while a message or the sidetone sounds, and no message goes into the mixer while
// it happens: one handed over meanwhile is kept aside and handed on when the re-open ends. The
// hand-over itself never waits for the device, however long the library takes to re-open it.
//
// Threads: any thread except the audio thread, with the rules of ToneMixer; close on one thread.
// The re-open, its log line and the rule's look at the counters on the device thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_device.h"
#include "audio/device_thread.h"
#include "audio/latency_rule.h"
#include "audio/tone_mixer.h"
#include "audio/wake_keeper.h"
#include "audio/wake_latency.h"

namespace velkor {

class StreamTone {
public:
    static constexpr int RATE = ToneMixer::RATE;
    static constexpr unsigned long FRAMES = 256;

    // Builds the table for freq and volume, then starts opening the default output
    // (make_default_device: the sound server's own stream where one answers, PortAudio otherwise)
    // on the device thread and returns; wait_open tells how that went. The platform's wake-up
    // request is held while sound plays: on a virtual machine a processor left to sleep between
    // blocks has been seen to wake over 20 ms late, most of the stream's buffer
    // (bench_audio_sink measures it).
    explicit StreamTone(double freq = 600, double volume = 0.6, AudioBuffer buffer = AudioBuffer::Auto);
    // The same over another device (tests drive one by hand), with the wake-up request given or
    // none. The request keeps the processors from sleeping while sound is due (WakeKeeper).
    StreamTone(double freq, double volume, std::unique_ptr<AudioDevice> device,
               std::unique_ptr<WakeLatency> wake = nullptr, AudioBuffer buffer = AudioBuffer::Auto);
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
        std::string kind;         // what serves it: "PortAudio" or "PulseAudio"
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
    // A paddle went down: sound is due (the keyer in the mixer forms it).
    void sound_due() {
        if (wake_) wake_->sound_due();
    }
    // Returns at once; while the device is being re-opened the message is kept aside and counts
    // as in progress until the re-open ends and the mixer has played it (or it is halted).
    void play_samples(std::vector<std::int16_t> samples);
    void halt();
    bool msg_done() const;
    void wait_done() const;
    bool wait_done_for(std::chrono::nanoseconds t) const;
    std::optional<int> freq() const { return mixer_->freq(); }

    // Stops and closes the stream; errors are ignored. Waits at most `limit` for a device stuck
    // in its library, which then closes by itself if it ever comes back. Safe to call more than
    // once.
    void close(std::chrono::nanoseconds limit = DeviceThread::CLOSE_LIMIT) noexcept;

    ToneMixer& mixer() { return *mixer_; }
    // The mixer for one that may outlive this stream (the paddle keying holds it).
    std::shared_ptr<ToneMixer> shared_mixer() { return mixer_; }

    // The operator's "Audio buffer" choice; a different figure is asked at the next quiet moment.
    void choose(AudioBuffer buffer);
    // Where the "[PLAYER]" line of each re-open goes (called on the device thread); none until
    // set. Cleared by close().
    void set_log(std::function<void(const std::string&)> log);
    // What the device asked and was granted (seconds; 0 until the device has run a moment, or
    // when it cannot say).
    AudioDevice::Latency latency() const;

private:
    struct Adapt;  // shared with the device thread, which may outlive this object
    std::shared_ptr<Adapt> adapt_;
    std::shared_ptr<ToneMixer> mixer_;
    std::unique_ptr<DeviceThread> device_;
    std::unique_ptr<WakeKeeper> wake_;  // null when no request is made
};

}  // namespace velkor
