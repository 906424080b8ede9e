// Whether the device's buffer ran dry, or nearly, before a block: the signal the stream adapts
// its latency on, beside the underflows the device reports itself.
//
// A sound server reached through ALSA's pulse plugin does not report the underflows it plays;
// and callbacks come unevenly (several blocks at once, then a wait), so a long wait between two
// callbacks is no sure sign either: waits longer than the granted buffer left the sink playing
// clean, because the server holds more than the stream's figure says. What does tell is how
// much is still queued ahead of the block being written: the block's playback (DAC) time minus
// the time now, as the host reports them. Gaps were heard when that fell to about 10 ms; waits
// that left 16 ms or more queued played clean. A stall is therefore counted when fewer than
// LOW_BLOCKS blocks are queued, once per incident: the next stall needs the queue to have
// filled again first.
//
// Hosts that give no playback times, or times that never move (a fixed offset from the time
// now), say nothing about the queue. There the old sign stands: a wait between two callbacks
// longer than the whole buffer lasts.
//
// Threads: none of its own and no clock inside. reset() on the device thread before the stream
// starts; starts_stall() on the audio thread once per block. It neither locks nor allocates.
#pragma once

#include <optional>

namespace velkor {

class StallWatch {
public:
    static constexpr double LOW_BLOCKS = 2.0;

    // A new stream whose granted buffer lasts `buffer` seconds and whose blocks last `block`.
    void reset(double buffer, double block) noexcept;

    // One block, about to be written: `now` on any steady clock in seconds; `queued` the seconds
    // still queued ahead of it by the host's playback times (none when the host gives none).
    // True when this block starts a stall.
    bool starts_stall(double now, std::optional<double> queued) noexcept;

private:
    double buffer_ = 0;
    double block_ = 0;
    double last_ = -1;  // `now` at the previous block
    double fill_min_ = 0, fill_max_ = 0;
    bool fill_seen_ = false;
    bool low_ = false;  // the queue is low and that incident is counted
};

}  // namespace velkor
