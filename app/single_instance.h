// The single-instance lock: a listening TCP socket on 127.0.0.1:SINGLE_PORT held while the
// terminal runs. It never accepts a connection.
#pragma once

namespace velkor {

class InstanceLock {
public:
    InstanceLock() = default;
    explicit InstanceLock(int fd) : fd_(fd) {}
    InstanceLock(InstanceLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    InstanceLock& operator=(InstanceLock&& o) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock();

    bool held() const { return fd_ >= 0; }
    explicit operator bool() const { return held(); }

private:
    int fd_ = -1;
};

// Binds and listens (backlog 1) on 127.0.0.1:port; an empty lock when another program holds it.
InstanceLock hold_single_instance(int port);

}  // namespace velkor
