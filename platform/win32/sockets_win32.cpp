// Win32 backend: the bounded connect. The socket library itself is bound by
// name in the link layer; this only adds the non-blocking mode switch.
#include <windows.h>
#include <winsock.h>

#include <cstring>

#include "platform/os.h"

namespace quelto::os {

// The portable structures are handed to the socket library in place of its own, so their sizes and
// the address list's offset must agree.
static_assert(sizeof(FdSet) == sizeof(fd_set));
static_assert(sizeof(TimeVal) == sizeof(timeval));
static_assert(sizeof(HostEnt) == sizeof(hostent));
static_assert(offsetof(HostEnt, addresses) == offsetof(hostent, h_addr_list));
static_assert(sizeof(Socket) == sizeof(SOCKET));

// Returns 1 when the socket is ready, 0 when the time is up and kSocketError when select fails.
int SocketWait(SocketApi const &api, Socket s, bool forWrite, std::uint32_t waitMs) {
    FdSet set{1, {s}};
    // Seconds and microseconds: 2500 ms becomes 2 and 500000.
    TimeVal const wait{static_cast<std::int32_t>(waitMs / 1000), static_cast<std::int32_t>(waitMs % 1000 * 1000)};
    int const r = api.select(0, forWrite ? nullptr : &set, forWrite ? &set : nullptr, nullptr, &wait);
    return r == SOCKET_ERROR ? kSocketError : (r > 0 ? 1 : 0);
}

// Connects in non-blocking mode, so that select can bound the wait by waitMs, then puts the socket
// back into blocking mode. The caller keeps the socket in either case and must close it after a
// failure; *error is 0 on success.
bool SocketConnect(SocketApi const &api, Module library, Socket s, SockAddrIn const &address, std::uint32_t waitMs,
                   std::uint32_t *error) {
    using IoctlSocket = int(WINAPI *)(SOCKET, long, u_long *);
    IoctlSocket ioctl = nullptr;
    if (void *symbol = ModuleSymbol(library, "ioctlsocket")) {
        // Copying the bytes turns the object pointer into a function pointer without a cast
        // between the two kinds.
        std::memcpy(&ioctl, &symbol, sizeof ioctl);
    }
    auto const blocking = [&] {
        bool const connected = api.connect(s, &address, sizeof address) == 0;
        *error = connected ? 0 : static_cast<std::uint32_t>(api.WSAGetLastError());
        return connected;
    };
    u_long on = 1;
    // Without the mode switch the connect still happens, but then the system's own time limit
    // holds and waitMs has no effect.
    if (ioctl == nullptr || ioctl(s, static_cast<long>(FIONBIO), &on) != 0) return blocking();
    bool connected = api.connect(s, &address, sizeof address) == 0;
    // Read at once, because later socket calls may replace the thread's last error.
    std::uint32_t failure = connected ? 0 : static_cast<std::uint32_t>(api.WSAGetLastError());
    if (!connected && failure == WSAEWOULDBLOCK) {
        FdSet writable{1, {s}};
        FdSet failed{1, {s}};
        TimeVal wait{static_cast<std::int32_t>(waitMs / 1000), static_cast<std::int32_t>(waitMs % 1000 * 1000)};
        // Windows reports a failed connect in the exception set.
        int const r = api.select(0, nullptr, &writable, &failed, &wait);
        // On return select leaves only the sockets that are ready in each set, so the counts tell
        // success from failure.
        connected = r > 0 && writable.count == 1 && failed.count == 0;
        if (!connected) {
            int pending = 0;
            int length = sizeof pending;
            using GetSockOpt = int(WINAPI *)(SOCKET, int, int, char *, int *);
            GetSockOpt getOption = nullptr;
            if (void *symbol = ModuleSymbol(library, "getsockopt")) std::memcpy(&getOption, &symbol, sizeof getOption);
            // select reports that the connect failed but not why; SO_ERROR holds the reason, such
            // as a refused connection.
            if (r > 0 && getOption != nullptr &&
                getOption(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&pending), &length) == 0 && pending != 0) {
                failure = static_cast<std::uint32_t>(pending);
            } else {
                // With r at 0 nothing happened in time, and select sets no error for that, so the
                // time-out code is supplied here.
                failure = r == 0 ? WSAETIMEDOUT : static_cast<std::uint32_t>(api.WSAGetLastError());
            }
        }
    }
    u_long off = 0;
    // Done after a failure too; the connect's error is already kept in failure, so this call can't
    // disturb it.
    ioctl(s, static_cast<long>(FIONBIO), &off);
    if (connected) {
        // A request goes out in two writes (its prefix, then the frame): with
        // Nagle's rule the frame would wait for the peer's delayed
        // acknowledgement of the prefix, some 40 ms an exchange.
        using SetSockOpt = int(WINAPI *)(SOCKET, int, int, char const *, int);
        SetSockOpt setOption = nullptr;
        if (void *symbol = ModuleSymbol(library, "setsockopt")) std::memcpy(&setOption, &symbol, sizeof setOption);
        BOOL const noDelay = TRUE;
        // The result is ignored: without the option the connection is slower but still works.
        if (setOption != nullptr)
            setOption(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char const *>(&noDelay), sizeof noDelay);
    }
    *error = connected ? 0 : failure;
    return connected;
}

// Makes a connected pair over the loopback address. On success the caller owns both sockets; on
// failure both outputs stay untouched and nothing is left open.
bool SocketPairForTests(SocketApi const &api, Module library, Socket *mine, Socket *peer) {
    using Bind = int(WINAPI *)(SOCKET, sockaddr const *, int);
    using Listen = int(WINAPI *)(SOCKET, int);
    using Accept = SOCKET(WINAPI *)(SOCKET, sockaddr *, int *);
    using GetSockName = int(WINAPI *)(SOCKET, sockaddr *, int *);
    Bind bind = nullptr;
    Listen listen = nullptr;
    Accept accept = nullptr;
    GetSockName getName = nullptr;
    auto const find = [&](auto &entry, char const *name) {
        void *symbol = ModuleSymbol(library, name);
        if (symbol != nullptr) std::memcpy(&entry, &symbol, sizeof entry);
        return symbol != nullptr;
    };
    if (!find(bind, "bind") || !find(listen, "listen") || !find(accept, "accept") || !find(getName, "getsockname")) {
        return false;
    }
    Socket const listener = api.socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == kInvalidSocket) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = api.inet_addr("127.0.0.1");
    int length = sizeof a;
    Socket client = kInvalidSocket;
    Socket server = kInvalidSocket;
    // The port in a is 0, so bind picks a free one, and getsockname writes it back into a for the
    // client to connect to.
    if (bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && listen(listener, 1) == 0 &&
        getName(listener, reinterpret_cast<sockaddr *>(&a), &length) == 0) {
        client = api.socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        SockAddrIn to{};
        std::memcpy(&to, &a, sizeof to);
        // The listen queue completes the connect before accept is called, so one thread can play
        // both sides.
        if (client != kInvalidSocket && api.connect(client, &to, sizeof to) == 0) {
            server = accept(listener, nullptr, nullptr);
        }
    }
    // An accepted connection doesn't depend on the listener, which can be closed on either path.
    api.closesocket(listener);
    if (server == kInvalidSocket) {
        if (client != kInvalidSocket) api.closesocket(client);
        return false;
    }
    *mine = client;
    *peer = server;
    return true;
}

}  // namespace quelto::os
