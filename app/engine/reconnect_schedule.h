// When to try the radio again after the link was lost: the first try FIRST_SECS after the loss,
// each failed try doubling the wait up to MAX_SECS, one try at a time. Pure state: the owner runs
// the timers and the tries, and says when a try begins and how it ended.
//
// No clock inside: the owner injects one (seconds, monotonic). Window thread only.
#pragma once

#include <functional>
#include <optional>

namespace velkor {

class ReconnectSchedule {
public:
    static constexpr double FIRST_SECS = 5.0;
    static constexpr double MAX_SECS = 60.0;

    explicit ReconnectSchedule(std::function<double()> clock) : clock_(std::move(clock)) {}

    // The link was lost: tries begin, the first FIRST_SECS from now. Nothing when already trying.
    void start();
    // DISCONNECT, Offline, a connect of the operator's, or a try that connected: no more tries.
    void stop();
    // A try may begin now: tries are on, none is under way, and its time has come. The try is
    // then under way until failed().
    bool begin();
    // The try under way did not connect: the next one waits twice as long as the last (MAX_SECS
    // at most).
    void failed();

    bool active() const { return active_; }
    bool trying() const { return trying_; }
    // When the next try is due (none while a try is under way or tries are off).
    std::optional<double> next_at() const;
    // Seconds until the next try, never below 0.
    std::optional<double> wait_left() const;
    // The wait before the next try, as it was set.
    double wait() const { return wait_; }
    int tries() const { return tries_; }

private:
    std::function<double()> clock_;
    bool active_ = false;
    bool trying_ = false;
    double wait_ = FIRST_SECS;
    double due_ = 0;
    int tries_ = 0;
};

}  // namespace velkor
