#include "audio/wake_latency.h"

namespace velkor {

namespace {

// PortAudio's WASAPI host registers its audio thread with the multimedia class scheduler
// ("Pro Audio"), which keeps it on time; there is no system-wide request to add. Untested.
class NoWakeLatency : public WakeLatency {
public:
    bool hold() override { return false; }
    void release() noexcept override {}
    std::string problem() const override { return "left to the system's audio scheduling"; }
};

}  // namespace

std::unique_ptr<WakeLatency> WakeLatency::platform() {
    return std::make_unique<NoWakeLatency>();
}

}  // namespace velkor
