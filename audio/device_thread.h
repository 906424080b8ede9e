// Runs an output device's start and close on a thread of its own, so that no caller waits on the
// audio library for longer than it chooses to.
//
// An audio library can block for ever while it sets itself up (PortAudio inside JACK's client
// set-up, when a killed process left JACK's metadata database locked, is one way). Whoever waits
// here gives up after its own limit; a device thread still stuck then is left behind holding
// everything it uses, and if the library ever returns, the thread closes the device by itself.
// Nobody else touches that device again.
//
// While the device runs, the device thread also calls the owner's beat every BEAT, which may
// re-open the device (a deeper buffer, StreamTone): everything done to the device stays on its
// one thread.
//
// Threads: every member function on the owner's threads (the player's); the device's start,
// description, reopen and close, and the beat, on the device thread only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "audio/audio_device.h"
#include "audio/tone_mixer.h"

namespace velkor {

class DeviceThread {
public:
    enum class State { starting, running, failed, closed };

    // Device thread, every BEAT while the device runs; a throw is ignored (a beat reports its
    // own failures). It must not hold the thread long but for a re-open.
    using Beat = std::function<void(AudioDevice&)>;
    static constexpr std::chrono::milliseconds BEAT{50};

    // Starts the thread, which starts the device at once. Throws only when no thread can be made.
    DeviceThread(std::unique_ptr<AudioDevice> device, std::shared_ptr<ToneMixer> mixer, Beat beat = {});
    ~DeviceThread();  // close(CLOSE_LIMIT)
    DeviceThread(const DeviceThread&) = delete;
    DeviceThread& operator=(const DeviceThread&) = delete;

    static constexpr std::chrono::seconds CLOSE_LIMIT{2};

    // Waits until the device has started or failed, `limit` has passed, or interrupt() or
    // close() was called; returns the state then.
    State wait_started(std::chrono::nanoseconds limit) const;
    // Releases every wait_started, now and later.
    void interrupt();

    State state() const;
    // The failure's description (state failed), or the device's own description (running).
    std::string error() const;
    std::string description() const;
    // What serves the running device (AudioDevice::kind), empty until it runs.
    std::string kind() const;

    // Asks the device thread to close the device and end, and waits up to `limit` for it. True
    // when it did; false when the thread is still stuck and has been left to end by itself.
    // Safe to call more than once; only the first call waits.
    bool close(std::chrono::nanoseconds limit) noexcept;

private:
    struct Shared;
    static void run(const std::shared_ptr<Shared>& s);  // the device thread
    std::shared_ptr<Shared> s_;
};

}  // namespace velkor
