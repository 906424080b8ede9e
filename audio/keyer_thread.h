// A paddle keyer on a thread of its own, for when there is no stream to count samples in: the
// keyer counts nanoseconds of the steady clock, the thread sleeps until the next edge is due and
// reports it with its ideal time (so element lengths are exact in what the decoder is told, and
// the edge is reported within the thread's wake-up delay, about a millisecond).
//
// Threads: configure, paddle and busy on any one control thread (the window's); reports on one
// consumer thread; the keyer itself only on the keyer thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "audio/keyer_reports.h"
#include "morse/keyer.h"

namespace velkor {

class KeyerThread {
public:
    using Clock = double (*)();
    // `clock`: seconds of the monotonic clock the paddle times are on (tests hold it still).
    explicit KeyerThread(Clock clock = &seconds_now);
    ~KeyerThread();
    KeyerThread(const KeyerThread&) = delete;
    KeyerThread& operator=(const KeyerThread&) = delete;

    // A keyer switched off finishes its element, then ignores the paddles (all count as up).
    // Wakes the thread, which then keys on to the clock's now.
    void configure(bool on, KeyerMode mode, double wpm);
    // A paddle moved at time t: seconds on the steady clock (the terminal's monotonic clock).
    void paddle(Paddle p, bool down, double t);
    std::size_t reports(KeyerReport* out, std::size_t max) { return ring_.pop(out, max); }
    bool busy() const;

    // The steady clock's seconds and nanoseconds, as the keyer counts them.
    static double seconds_now();
    static std::int64_t ticks(double seconds);

private:
    struct Move {
        Paddle p;
        bool down;
        std::int64_t at;
    };
    void run();
    void drain(Keyer& k, std::int64_t until, bool& run_on);

    const Clock clock_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::vector<Move> moves_;  // under m_
    bool on_ = false;          // under m_
    KeyerMode mode_ = KeyerMode::IambicB;
    std::int64_t dit_ns_ = 60'000'000;
    bool cfg_changed_ = false;
    bool stop_ = false;
    bool busy_ = false;     // under m_: set by a press, cleared by the thread once idle
    bool paddles_[2] = {};  // under m_: as the control thread last set them; all up while off

    KeyerReportRing ring_;
    std::thread thread_;
};

}  // namespace velkor
