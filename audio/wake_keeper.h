// Holds a WakeLatency request while sound is due and for a tail after the last of it, so that a
// keyed word or a run of messages keeps one request rather than one per element, and an idle
// terminal lets the processors sleep.
//
// Threads: sound_due() from any control thread (the player's, the window's key handling): a
// short lock and, the first time after a pause, one system call; never the audio thread. The
// keeper's own thread watches for the end of the sound and releases. note(), held() and stop()
// from any thread but the keeper's.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "audio/wake_latency.h"

namespace velkor {

class WakeKeeper {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds TAIL{2000};

    // `sounding` tells whether the stream is meant to sound now (read from the keeper's thread).
    // Tries the request once at once, so that note() can tell before any sound whether it works;
    // a request refused then is not tried again.
    WakeKeeper(std::unique_ptr<WakeLatency> latency, std::function<bool()> sounding,
               std::chrono::milliseconds tail = TAIL);
    ~WakeKeeper();  // stop()
    WakeKeeper(const WakeKeeper&) = delete;
    WakeKeeper& operator=(const WakeKeeper&) = delete;

    // Sound is about to start (a message handed over, the sidetone keyed): hold the request now,
    // before the first block of it is due.
    void sound_due();
    bool held() const;
    // For the log: what the keeper does, or why it cannot.
    std::string note() const;
    // Releases the request and ends the keeper's thread; sound_due() does nothing afterwards.
    void stop() noexcept;

private:
    void run();  // the keeper's thread

    const std::unique_ptr<WakeLatency> latency_;
    const std::function<bool()> sounding_;
    const std::chrono::milliseconds tail_;

    // Shared between the control threads and the keeper's thread, under m_.
    mutable std::mutex m_;
    std::condition_variable cv_;
    bool available_ = false;
    bool held_ = false;
    bool stopping_ = false;
    Clock::time_point last_sound_{};
    std::string problem_;

    std::thread thread_;
};

}  // namespace velkor
