// The PortAudio output: the platform's preferred output device (PortAudio's default; WASAPI's
// first on Windows), 44,100 Hz, one channel, 16-bit signed samples, 256 frames per callback, the
// latency the device can sustain (suggested_output_latency), callback mode.
//
// Threads: start, description and close on one thread (the device thread); the callback on
// PortAudio's audio thread.
#pragma once

#include <string>

#include "audio/audio_device.h"
#include "audio/stall_watch.h"

namespace velkor {

class PortAudioDevice : public AudioDevice {
public:
    static constexpr double SAMPLE_RATE = 44100.0;
    static constexpr unsigned long FRAMES = 256;

    // Real-time scheduling of the callback thread where the host API offers it (ALSA).
    // `at_least` (seconds) is the latency asked at least, as ask_at_least.
    explicit PortAudioDevice(bool realtime = REALTIME_DEFAULT, double at_least = 0)
        : realtime_(realtime), at_least_(at_least) {}
    ~PortAudioDevice() override;
    static const bool REALTIME_DEFAULT;

    // Throws AudioError("PortAudioError", ...) when PortAudio cannot be initialised or no
    // stream can be opened or started.
    void start(ToneMixer& mixer) override;
    // e.g. "'default' (ALSA), latency 34.8 ms (asked 34.8 ms), real-time callback"
    std::string description() const override { return description_; }
    void close() noexcept override;

    // The latency asked is the larger of `seconds` and the figure the device sustains
    // (suggested_output_latency).
    void ask_at_least(double seconds) override { at_least_ = seconds; }
    Latency latency() const override { return latency_; }
    // Only the stream is closed and opened again, on the device it played on: PortAudio stays
    // initialised, so the audio library's set-up is not run again.
    void reopen(ToneMixer& mixer) override;

    // PortAudio's audio thread: one block. `user` is the device's callback state.
    static int on_block(const void* input, void* output, unsigned long frames, const void* time,
                        unsigned long status, void* user);

private:
    // What the callback reads; set before the stream starts.
    struct Callback {
        ToneMixer* mixer = nullptr;
        StallWatch stalls;  // reset before the stream starts; the audio thread's afterwards
        // The previous block came flagged as following an underflow. ALSA's host flags the two
        // blocks around its recovery from one underflow: one incident, counted once.
        bool underflowing = false;
    };

    // Opens and starts a stream on `dev`; throws on failure, leaving no stream.
    void open_stream(ToneMixer& mixer, int dev);
    void close_stream() noexcept;

    bool realtime_;
    double at_least_;
    Latency latency_;
    int dev_ = -1;         // the device the stream plays on
    bool raised_ = false;  // the opening thread itself runs in real time
    Callback cb_;
    void* stream_ = nullptr;  // PaStream
    bool initialised_ = false;
    std::string description_;
};

}  // namespace velkor
