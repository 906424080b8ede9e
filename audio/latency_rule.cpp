#include "audio/latency_rule.h"

#include <algorithm>

#include "audio/count_text.h"

namespace velkor {

std::string_view audio_buffer_text(AudioBuffer choice) {
    switch (choice) {
        case AudioBuffer::Short:
            return "Short";
        case AudioBuffer::Safe:
            return "Safe";
        case AudioBuffer::Auto:
            break;
    }
    return "Auto";
}

void LatencyRule::opened(Clock::time_point t, double asked, Gaps gaps) {
    if (floor_ == 0 && asked > 0) natural_ = asked;
    asked_ = asked;
    open_ = true;
    opened_at_ = t;
    seen_ = gaps;
    pending_.reset();
    quiet_since_.reset();
}

void LatencyRule::choose(AudioBuffer choice) {
    if (choice == choice_) return;
    choice_ = choice;
    pending_.reset();
    if (!open_ || asked_ <= 0) return;
    // Auto and Short start where the device itself would; the open stream may be deeper than
    // that after steps, and only an operator's choice brings it back.
    const double start = floor_of(choice);
    const double expected = start == 0 ? natural_ : start;
    if (expected != asked_)
        pending_ = Step{start, "audio buffer \"" + std::string(audio_buffer_text(choice)) + "\" chosen"};
}

std::optional<LatencyRule::Step> LatencyRule::update(Clock::time_point t, Gaps gaps, bool sounding) {
    if (!open_) return std::nullopt;
    const bool more = gaps.underflows > seen_.underflows || gaps.stalls > seen_.stalls;
    if (more && t - opened_at_ >= SETTLE && !pending_ && adapts()) {
        std::string what;
        if (gaps.underflows > seen_.underflows)
            what = count_of(gaps.underflows - seen_.underflows, "underflow", "underflows");
        if (gaps.stalls > seen_.stalls)
            what += (what.empty() ? "" : " and ") +
                    count_of(gaps.stalls - seen_.stalls, "callback stall", "callback stalls");
        const double deeper = std::min(CAP, asked_ * STEP);
        pending_ = Step{deeper, what + " while sound was due"};
    }
    // Whatever comes until the re-open belongs to the incident already counted (or to the
    // settling stream): one step each.
    seen_ = gaps;
    if (sounding)
        quiet_since_.reset();
    else if (!quiet_since_)
        quiet_since_ = t;
    if (!pending_ || !quiet_since_ || t - *quiet_since_ < QUIET) return std::nullopt;
    floor_ = pending_->asked;
    return pending_;
}

}  // namespace velkor
