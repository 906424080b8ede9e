// Finds messages in a recording of what a device played: each message must come whole and in
// order; what may come between its samples is silence that the device inserted when it ran
// out (a dropout). Anything else is a corrupted sample.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velkor::testing {

struct GapScan {
    std::size_t messages_found = 0;  // messages found to their end, in order
    std::size_t messages_clean = 0;  // ... and without a gap, a loss or a corrupted sample
    std::size_t gaps = 0;            // runs of inserted silence inside the messages
    std::size_t gap_samples = 0;
    std::size_t silent_blocks = 0;  // the inserted silence in 256-sample blocks (rounded up per gap)
    std::size_t drops = 0;          // places where the device lost samples (played on further ahead)
    std::size_t dropped_samples = 0;
    std::size_t corrupted = 0;           // samples that were neither the message's nor inserted silence
    std::size_t end = 0;                 // recording position after the last message found
    std::vector<std::size_t> faults_at;  // recording positions where each gap or loss begins
    std::vector<std::size_t> faulty;     // indices of the messages found with a fault
};

constexpr std::size_t NOT_FOUND = static_cast<std::size_t>(-1);

// Where in `msg`, from `i` on and within two seconds, the recording at `j` carries on (the next
// 64 samples match); NOT_FOUND if nowhere.
inline std::size_t find_ahead(const std::vector<std::int16_t>& rec, std::size_t j,
                              const std::vector<std::int16_t>& msg, std::size_t i) {
    const std::size_t window = std::min<std::size_t>(64, rec.size() - j);
    const std::size_t last = std::min(msg.size(), i + 2 * 44100);
    for (std::size_t k = i + 1; k + window <= last; ++k) {
        std::size_t n = 0;
        while (n < window && rec[j + n] == msg[k + n]) ++n;
        if (n == window) return k;
    }
    return NOT_FOUND;
}

// Looks for `messages` one after the other in `rec`, from `from` on. Silence before each message
// is skipped; a message's own silence may come longer (inserted silence then shows as a gap at
// its next sound).
inline GapScan scan_gaps(const std::vector<std::int16_t>& rec,
                         const std::vector<std::vector<std::int16_t>>& messages, std::size_t from = 0) {
    GapScan r;
    std::size_t j = from;
    for (const auto& msg : messages) {
        std::size_t i = 0;
        while (i < msg.size() && msg[i] == 0) ++i;  // the message's leading silence
        while (j < rec.size() && rec[j] == 0) ++j;  // silence before it
        std::size_t run = 0;
        const std::size_t faults = r.gaps + r.drops + r.corrupted;
        while (i < msg.size() && j < rec.size()) {
            if (rec[j] == msg[i]) {
                if (run) {
                    r.faults_at.push_back(j - run);
                    ++r.gaps;
                    r.gap_samples += run;
                    r.silent_blocks += (run + 255) / 256;
                    run = 0;
                }
                ++i;
                ++j;
            } else if (rec[j] == 0) {
                ++run;
                ++j;
            } else if (std::size_t ahead = find_ahead(rec, j, msg, i); ahead != NOT_FOUND) {
                r.faults_at.push_back(j);
                ++r.drops;
                r.dropped_samples += ahead - i;
                i = ahead;
            } else {
                ++r.corrupted;
                ++j;
            }
        }
        // Only the message's trailing silence may be missing at the end of the recording.
        bool whole = true;
        for (; i < msg.size(); ++i) whole = whole && msg[i] == 0;
        if (!whole) break;
        if (r.gaps + r.drops + r.corrupted == faults)
            ++r.messages_clean;
        else
            r.faulty.push_back(r.messages_found);
        ++r.messages_found;
        r.end = j;
    }
    return r;
}

}  // namespace velkor::testing
