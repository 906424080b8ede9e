/*
 * Beeps once, then flashes through a timer that flash() arms again on each run. on_ makes a
 * repeated start() or stop() do nothing.
 */
#include "app/engine/link_alert.h"

namespace velkor {

LinkAlert::~LinkAlert() {
    if (timer_) timers_.cancel(*timer_);
}

void LinkAlert::start() {
    if (on_) return;
    on_ = true;
    // flash() flips the phase first, so the first one shown is Lit.
    phase_ = false;
    if (hooks_.beep) hooks_.beep();
    flash();
}

void LinkAlert::flash() {
    timer_.reset();
    if (!on_) return;
    phase_ = !phase_;
    if (hooks_.flash) hooks_.flash(phase_ ? LinkFlash::Lit : LinkFlash::Dark);
    timer_ = timers_.after(FLASH_MS, [this] { flash(); });
}

void LinkAlert::stop() {
    if (!on_) return;
    on_ = false;
    if (timer_) timers_.cancel(*timer_);
    timer_.reset();
    if (hooks_.silence) hooks_.silence();
    if (hooks_.flash) hooks_.flash(LinkFlash::Over);
}

}  // namespace velkor
