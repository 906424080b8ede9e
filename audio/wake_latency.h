// A request to the operating system that the processors answer a wake-up at once: no deep
// sleep between two audio blocks. A processor that went idle between blocks can take so long to
// come back (a power-saving laptop, a virtual machine whose host parks the idle processor) that
// the sound server or the callback misses its turn and the card plays a gap.
//
// Keeping the processors awake costs power, so the request is held only while sound is due
// (WakeKeeper decides when). On Linux it is the kernel's PM QoS request through
// /dev/cpu_dma_latency, which only a privileged user may open; elsewhere there is none
// (wake_latency_posix.cpp, wake_latency_win.cpp).
//
// Threads: one thread at a time (WakeKeeper serialises its calls).
#pragma once

#include <memory>
#include <string>

namespace velkor {

class WakeLatency {
public:
    virtual ~WakeLatency() = default;
    // Puts the request in force (again, when it was released); true when it is.
    virtual bool hold() = 0;
    // Withdraws it; the processors may sleep again. Harmless when not held.
    virtual void release() noexcept = 0;
    // Why the last hold failed; empty when it did not.
    virtual std::string problem() const = 0;

    // The platform's request.
    static std::unique_ptr<WakeLatency> platform();
};

}  // namespace velkor
