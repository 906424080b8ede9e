// The single-instance lock: a listening TCP socket on 127.0.0.1:SINGLE_PORT held while the
// terminal runs. It never accepts a connection. The socket calls are the platform's
// (single_instance_posix.cpp).
#pragma once

#include <cstdint>
#include <utility>

namespace velkor {

inline constexpr int SINGLE_PORT = 47321;

class InstanceLock {
public:
    using Handle = std::intptr_t;  // the platform's socket, -1 for none
    InstanceLock() = default;
    explicit InstanceLock(Handle h) : h_(h) {}
    InstanceLock(InstanceLock&& o) noexcept : h_(std::exchange(o.h_, -1)) {}
    InstanceLock& operator=(InstanceLock&& o) noexcept {
        if (this != &o) {
            release();
            h_ = std::exchange(o.h_, -1);
        }
        return *this;
    }
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock() { release(); }

    bool held() const { return h_ >= 0; }
    explicit operator bool() const { return held(); }

private:
    void release() noexcept;
    Handle h_ = -1;
};

// Binds and listens (backlog 1) on 127.0.0.1:port; an empty lock when another program holds it.
InstanceLock hold_single_instance(int port);

}  // namespace velkor
