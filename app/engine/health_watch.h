// The beat that checks a held radio link: every beat_ms one ping (never two in flight), and a
// count of misses in a row; reaching max_misses means the link is lost. No clock inside: the
// beat runs on the window's timers (a test's own clock in tests).
//
// Window thread only.
#pragma once

#include <functional>
#include <optional>

#include "app/engine/scheduler.h"

namespace velkor {

class HealthWatch {
public:
    // The terminal's beat: a ping every 30 s, the link lost at the second miss in a row.
    static constexpr int BEAT_MS = 30000;
    static constexpr int MAX_MISSES = 2;

    HealthWatch(Scheduler& timers, int beat_ms, int max_misses)
        : timers_(timers), beat_ms_(beat_ms), max_misses_(max_misses) {}
    ~HealthWatch() { stop(); }

    // Starts beating for a new link: the count is cleared and `beat` runs every beat_ms until
    // it returns false or stop() is called.
    void start(std::function<bool()> beat);
    void stop();

    // A ping may start now (none in flight); it is then in flight until ping_done().
    bool begin_ping();
    void ping_done() { busy_ = false; }
    // Counts one result of the link held; true when this miss makes the link lost.
    bool result(bool answered);

    int misses() const { return misses_; }
    int max_misses() const { return max_misses_; }
    bool busy() const { return busy_; }

private:
    void schedule();

    Scheduler& timers_;
    int beat_ms_;
    int max_misses_;
    int misses_ = 0;
    bool busy_ = false;
    std::function<bool()> beat_;
    std::optional<TimerId> timer_;
};

}  // namespace velkor
