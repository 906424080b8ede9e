// The lost-link alert: three short beeps ("EEE") once, and the status line flashing every
// 500 ms, lit and dark in turn, until the alert is stopped. It reports the flash's phase; the
// Link panel gives the phases their colours.
//
// Window thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/engine/link_state.h"
#include "app/engine/scheduler.h"

namespace velkor {

class LinkAlert {
public:
    struct Hooks {
        // Queue "EEE" on the player tagged AudioTag::alert.
        std::function<void()> beep;
        // Stop the player's audio tagged AudioTag::alert.
        std::function<void()> silence;
        // Show the flash's phase on the status line (Over when the alert stops).
        std::function<void(LinkFlash)> flash;
    };
    static constexpr int FLASH_MS = 500;

    LinkAlert(Scheduler& timers, Hooks hooks) : timers_(timers), hooks_(std::move(hooks)) {}
    ~LinkAlert();

    // Nothing when already on (a second loss does not beep again).
    void start();
    // Gives the line back its own colours.
    void stop();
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
