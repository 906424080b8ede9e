/*
 * Tries the outputs in order and keeps the first that starts as active_, which later calls go to.
 * The figure from ask_at_least is remembered, so an output tried later is given it too.
 */
#include "audio/first_device.h"

namespace velkor {

void FirstDevice::start(ToneMixer& mixer) {
    close();
    for (std::size_t i = 0; i < choices_.size(); ++i) {
        AudioDevice& d = *choices_[i];
        try {
            d.ask_at_least(at_least_);
            d.start(mixer);
            active_ = &d;
            return;
        } catch (...) {
            // An earlier choice's error is dropped; only the last one's reaches the caller.
            if (i + 1 == choices_.size()) throw;
        }
    }
}

void FirstDevice::close() noexcept {
    if (active_) active_->close();
    active_ = nullptr;
}

void FirstDevice::ask_at_least(double seconds) {
    at_least_ = seconds;
    if (active_) active_->ask_at_least(seconds);
}

void FirstDevice::reopen(ToneMixer& mixer) {
    if (!active_) {
        start(mixer);
        return;
    }
    active_->reopen(mixer);
}

}  // namespace velkor
