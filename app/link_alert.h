// The lost-link alert: three short beeps ("EEE") once, and the status line flashing white on
// red and red on its own background every 500 ms until the alert is stopped.
//
// Window thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/scheduler.h"

namespace velkor {

class LinkAlert {
public:
    struct Hooks {
        // Queue "EEE" on the player tagged AudioTag::alert at this volume (0..1).
        std::function<void(double volume)> beep;
        // Stop the player's audio tagged AudioTag::alert.
        std::function<void()> silence;
        // Colour the status line: text colour and background ("" for its own).
        std::function<void(const std::string& fg, const std::string& bg)> paint;
    };
    static constexpr int FLASH_MS = 500;

    LinkAlert(Scheduler& timers, Hooks hooks) : timers_(timers), hooks_(std::move(hooks)) {}
    ~LinkAlert();

    // Nothing when already on (a second loss does not beep again).
    void start(double volume);
    // Gives the line back its own background and the text colour `resting_fg`.
    void stop(const std::string& resting_fg);
    bool on() const { return on_; }
    bool phase() const { return phase_; }

private:
    void flash();

    Scheduler& timers_;
    Hooks hooks_;
    bool on_ = false;
    bool phase_ = false;
    std::optional<TimerId> timer_;
};

}  // namespace velkor
