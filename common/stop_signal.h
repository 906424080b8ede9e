// A stop request that doubles as the interruptible wait of a background thread: set by the thread
// that stops (the window thread stopping audio, a transport closing), tested and waited on by the
// workers (the player's worker, the file back-ends, a transport's poller and sender), so that a
// wait for the end of a sound or for the next poll ends early. The player clears it for its next
// message; a transport sets it once.
//
// Threads: any thread may call any member; waits block only the waiting thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace velkor {

class StopSignal {
public:
    void set();
    void clear();
    bool is_set() const { return set_.load(); }
    void wait() const;
    // Waits until the signal is set or the time has passed; true when it is set. A time of zero
    // or less only tests it.
    bool wait_for(std::chrono::duration<double> timeout) const;
    // The flag itself, for code that can only poll (an HTTP transfer's progress check).
    const std::atomic<bool>& flag() const { return set_; }

private:
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    std::atomic<bool> set_{false};
};

}  // namespace velkor
