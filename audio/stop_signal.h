// The stop request of a playback: set by a thread that stops audio (the window thread, close),
// tested and waited on by the player's worker and the file back-ends, so that a wait for the end
// of a sound ends early. It stays set until cleared for the next message.
//
// Threads: any thread may call any member; waits block only the waiting thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace velkor {

class StopSignal {
public:
    void set();
    void clear();
    bool is_set() const;
    void wait() const;
    // Waits until the event is set or the time has passed; true when it is set.
    bool wait_for(std::chrono::nanoseconds timeout) const;

private:
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    bool set_ = false;
};

}  // namespace velkor
