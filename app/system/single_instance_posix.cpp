/*
 * Holds the lock as an open listening socket, so the system itself drops it when the process ends,
 * even after a crash.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/system/single_instance.h"

namespace velkor {

void InstanceLock::release() noexcept {
    if (h_ >= 0) ::close(static_cast<int>(h_));
    // Resetting to -1 makes a second release do nothing; closing the number again could hit a
    // descriptor opened since.
    h_ = -1;
}

InstanceLock hold_single_instance(int port) {
    // No SO_REUSEADDR: the address is ours alone while we hold it.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return {};
    }
    return InstanceLock(fd);
}

}  // namespace velkor
