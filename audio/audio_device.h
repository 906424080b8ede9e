// An output device that pulls blocks from a ToneMixer on its own audio thread.
#pragma once

namespace velkor {

class ToneMixer;

class AudioDevice {
public:
    virtual ~AudioDevice() = default;
    // Opens the device and starts calling mixer.fill() for every block; throws on failure.
    // The mixer must outlive the device's close().
    virtual void start(ToneMixer& mixer) = 0;
    // Stops and closes the device; after it returns fill() is not called again. Errors are
    // ignored. Safe to call more than once.
    virtual void close() noexcept = 0;
};

}  // namespace velkor
