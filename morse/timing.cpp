#include "morse/timing.h"

#include <algorithm>

namespace velkor {

Timings timings(double wpm, std::optional<double> fwpm) {
    wpm = std::max(1.0, wpm);
    const double dit = 1.2 / wpm;
    if (!fwpm || *fwpm == 0.0 || !(*fwpm < wpm)) {
        return {dit, 3.0 * dit, 7.0 * dit};
    }
    // Farnsworth: elements keep the full speed; the extra time of a slower overall speed s is
    // spread over the 19 gap units of PARIS (3 + 3 + 3 + 3 between characters, 7 after the word).
    const double s = std::max(1.0, *fwpm);
    const double ta = (60.0 * wpm - 37.2 * s) / (s * wpm);
    return {dit, 3.0 * ta / 19.0, 7.0 * ta / 19.0};
}

}  // namespace velkor
