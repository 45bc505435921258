// Win32 backend: the bounded connect. The socket library itself is bound by
// name in the link layer; this only adds the non-blocking mode switch.
#include <windows.h>
#include <winsock.h>

#include <cstring>

#include "platform/os.h"

namespace quelto::os {

static_assert(sizeof(FdSet) == sizeof(fd_set));
static_assert(sizeof(TimeVal) == sizeof(timeval));
static_assert(sizeof(HostEnt) == sizeof(hostent));
static_assert(offsetof(HostEnt, addresses) == offsetof(hostent, h_addr_list));
static_assert(sizeof(Socket) == sizeof(SOCKET));

bool SocketConnect(SocketApi const &api, Module library, Socket s, SockAddrIn const &address, std::uint32_t waitMs) {
    using IoctlSocket = int(WINAPI *)(SOCKET, long, u_long *);
    IoctlSocket ioctl = nullptr;
    if (void *symbol = ModuleSymbol(library, "ioctlsocket")) {
        std::memcpy(&ioctl, &symbol, sizeof ioctl);
    }
    if (ioctl == nullptr) {
        return api.connect(s, &address, sizeof address) == 0;
    }
    u_long on = 1;
    if (ioctl(s, static_cast<long>(FIONBIO), &on) != 0) {
        return api.connect(s, &address, sizeof address) == 0;
    }
    bool connected = api.connect(s, &address, sizeof address) == 0;
    if (!connected && api.WSAGetLastError() == WSAEWOULDBLOCK) {
        FdSet writable{1, {s}};
        FdSet failed{1, {s}};
        TimeVal wait{static_cast<std::int32_t>(waitMs / 1000), static_cast<std::int32_t>(waitMs % 1000 * 1000)};
        // Windows reports a failed connect in the exception set.
        connected = api.select(0, nullptr, &writable, &failed, &wait) > 0 && writable.count == 1 && failed.count == 0;
    }
    u_long off = 0;
    ioctl(s, static_cast<long>(FIONBIO), &off);
    return connected;
}

}  // namespace quelto::os
