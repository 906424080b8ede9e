#include <winsock2.h>
#include <ws2tcpip.h>

#include "app/system/single_instance.h"

namespace velkor {

namespace {

// Winsock is started once for the process and left to the system at exit: the lock lives until
// then, and the radio's Asio code starts its own reference beside this one.
bool winsock_ready() {
    static const bool ready = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

}  // namespace

void InstanceLock::release() noexcept {
    if (h_ >= 0) ::closesocket(static_cast<SOCKET>(h_));
    h_ = -1;
}

InstanceLock hold_single_instance(int port) {
    if (!winsock_ready()) return {};
    SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return {};
    // Without it Windows lets a second program bind the same address with SO_REUSEADDR.
    BOOL exclusive = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                 sizeof exclusive);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = ::htons(static_cast<u_short>(port));
    addr.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 1) != 0) {
        ::closesocket(s);
        return {};
    }
    return InstanceLock(static_cast<InstanceLock::Handle>(s));
}

}  // namespace velkor
