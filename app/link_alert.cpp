/*
 * Runs the alert on a one-shot timer that flash books again each time. Starting beeps once and
 * paints immediately; stopping cancels the pending flash before restoring the line, so no late
 * flash recolours it.
 */
#include "app/link_alert.h"

namespace velkor {

LinkAlert::~LinkAlert() {
    if (timer_) timers_.cancel(*timer_);
}

void LinkAlert::start(double volume) {
    if (on_) return;
    on_ = true;
    phase_ = false;
    if (hooks_.beep) hooks_.beep(volume);
    flash();
}

void LinkAlert::flash() {
    // This timer has already fired, so its id must not be cancelled later.
    timer_.reset();
    if (!on_) return;
    phase_ = !phase_;
    if (hooks_.paint) {
        if (phase_)
            hooks_.paint("#ffffff", "#c03030");
        else
            hooks_.paint("#c03030", "");
    }
    timer_ = timers_.after(FLASH_MS, [this] { flash(); });
}

void LinkAlert::stop(const std::string& resting_fg) {
    if (!on_) return;
    on_ = false;
    if (timer_) timers_.cancel(*timer_);
    timer_.reset();
    if (hooks_.silence) hooks_.silence();
    if (hooks_.paint) hooks_.paint(resting_fg, "");
}

}  // namespace velkor
