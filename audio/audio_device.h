// An output device that pulls blocks from a ToneMixer on its own audio thread.
//
// Threads: start, description and close are called on one thread at a time (the device thread
// of DeviceThread in the program); the device calls the mixer's fill and count_underflow on its
// audio thread.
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
    // Stops and closes the device; after it returns fill() is not called again. Errors are
    // ignored. Safe to call more than once.
    virtual void close() noexcept = 0;
};

}  // namespace velkor
