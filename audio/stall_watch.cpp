#include "audio/stall_watch.h"

#include <algorithm>

namespace velkor {

void StallWatch::reset(double buffer, double block) noexcept {
    *this = StallWatch{};
    buffer_ = buffer;
    block_ = block;
}

bool StallWatch::starts_stall(double now, std::optional<double> queued) noexcept {
    const double waited = last_ >= 0 ? now - last_ : 0;
    last_ = now;
    if (queued) {
        const double fill = *queued;
        fill_min_ = fill_seen_ ? std::min(fill_min_, fill) : fill;
        fill_max_ = fill_seen_ ? std::max(fill_max_, fill) : fill;
        fill_seen_ = true;
        // Times that have moved by more than a block follow the queue; until then they may be a
        // fixed offset, and the wait is all there is to go by.
        if (fill_max_ - fill_min_ > block_) {
            const bool low = fill < LOW_BLOCKS * block_;
            const bool starts = low && !low_;
            low_ = low;
            return starts;
        }
    }
    return waited > buffer_;
}

}  // namespace velkor
