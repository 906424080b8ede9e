#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "audio/wake_latency.h"

namespace velkor {

namespace {

// The kernel keeps the request as long as the file stays open with the value written to it;
// closing it (also when the process dies) withdraws it.
class CpuDmaLatency : public WakeLatency {
public:
    ~CpuDmaLatency() override { release(); }

    bool hold() override {
        if (fd_ >= 0) return true;
        const int fd = ::open(PATH, O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            problem_ = std::string(PATH) + ": " + std::strerror(errno);
            return false;
        }
        // 0 microseconds: no sleeping state at all, only polling, since even the shallowest
        // halt may hand the processor back to a hypervisor that returns it late.
        const std::int32_t microseconds = 0;
        if (::write(fd, &microseconds, sizeof microseconds) != static_cast<ssize_t>(sizeof microseconds)) {
            problem_ = std::string(PATH) + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        fd_ = fd;
        problem_.clear();
        return true;
    }

    void release() noexcept override {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    std::string problem() const override { return problem_; }

private:
    static constexpr const char* PATH = "/dev/cpu_dma_latency";
    int fd_ = -1;
    std::string problem_;
};

}  // namespace

std::unique_ptr<WakeLatency> WakeLatency::platform() {
    return std::make_unique<CpuDmaLatency>();
}

}  // namespace velkor
