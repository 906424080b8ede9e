// An output device that pulls blocks from a ToneMixer on its own audio thread.
//
// Threads: start, reopen, ask_at_least, latency, description, kind and close are called on one thread
// at a time (the device thread of DeviceThread in the program); the device calls the mixer's
// fill, count_underflow and count_stall on its audio thread.
#pragma once

#include <string>

namespace velkor {

class ToneMixer;

class AudioDevice {
public:
    virtual ~AudioDevice() = default;
    // Opens the device and starts calling mixer.fill() for every block; throws on failure.
    // The mixer must outlive the device's close().
    virtual void start(ToneMixer& mixer) = 0;
    // Which output the stream plays on, and how, for the log (after a successful start).
    virtual std::string description() const { return {}; }
    // What serves the output, for the log and the window: "PortAudio" or "PulseAudio".
    virtual std::string kind() const { return "PortAudio"; }
    // Stops and closes the device; after it returns fill() is not called again. Errors are
    // ignored. Safe to call more than once.
    virtual void close() noexcept = 0;

    // The output latency the next start or reopen asks at least, in seconds (0, the default: the
    // figure the device sustains). Devices without a latency to ask ignore it.
    virtual void ask_at_least(double /*seconds*/) {}
    // What the running device asked and was granted, in seconds; 0 when it cannot say.
    struct Latency {
        double asked = 0;
        double granted = 0;
    };
    virtual Latency latency() const { return {}; }
    // Closes the running device and opens it again, asking what ask_at_least says now; throws
    // like start when it cannot. Blocks stop coming for the moment this takes.
    virtual void reopen(ToneMixer& mixer) {
        close();
        start(mixer);
    }
};

}  // namespace velkor
