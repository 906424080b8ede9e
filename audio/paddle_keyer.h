// What the window needs of a paddle keyer: the paddles in, the formed elements back. The real one
// is PaddleKeying (paddle_keying.h); tests of the window's key handling give their own.
//
// Threads: every operation on the window's thread.
#pragma once

#include <cstddef>

#include "audio/keyer_reports.h"
#include "morse/keyer.h"

namespace velkor {

class PaddleKeyer {
public:
    virtual ~PaddleKeyer() = default;
    // Keying on or off (a key mode with paddles or not), the mode and the speed in WPM.
    virtual void configure(bool on, KeyerMode mode, double wpm) = 0;
    // A paddle moved at time t (seconds, the monotonic clock).
    virtual void paddle(Paddle p, bool down, double t) = 0;
    // The edges formed since the last call, and each fall idle, oldest first.
    virtual std::size_t reports(KeyerReport* out, std::size_t max) = 0;
    // An element or its space is being formed, or a paddle is held.
    virtual bool busy() const = 0;
};

}  // namespace velkor
