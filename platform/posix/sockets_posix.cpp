// POSIX backend: the C library's sockets behind the fourteen entry points of
// the Windows socket library, with its record layouts.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/os.h"
#include "platform/posix/posix_internal.h"
#include "platform/posix/wait_math.h"

namespace quelto::os {

namespace {
int ToFd(Socket s) { return static_cast<int>(s); }

// Port and address are copied unswapped, as both records hold them in network byte order.
sockaddr_in ToNative(SockAddrIn const &a) {
    sockaddr_in n{};
    n.sin_family = AF_INET;
    n.sin_port = a.port;
    n.sin_addr.s_addr = a.address;
    return n;
}

int Startup(std::uint16_t, void *) { return 0; }
int Cleanup() { return 0; }
int LastError() { return errno; }
Socket OpenSocket(int family, int type, int protocol) {
    int const fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
    return fd < 0 ? kInvalidSocket : static_cast<Socket>(fd);
}
int CloseSocket(Socket s) { return ::close(ToFd(s)); }
int Connect(Socket s, SockAddrIn const *address, int) {
    sockaddr_in const n = ToNative(*address);
    int r;
    do {
        r = ::connect(ToFd(s), reinterpret_cast<sockaddr const *>(&n), sizeof n);
    } while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : kSocketError;
}
int Shutdown(Socket s, int how) { return ::shutdown(ToFd(s), how); }

// Windows-style select over poll: the sets list sockets, and on return hold
// only the ready ones.
int Select(int, FdSet *read, FdSet *write, FdSet *except, TimeVal const *wait) {
    // Room for three sets of at most 64 sockets, the number the loops below take from each set.
    pollfd fds[3 * 64];
    FdSet *sets[3] = {read, write, except};
    short const events[3] = {POLLIN, POLLOUT, POLLPRI};
    nfds_t n = 0;
    for (int k = 0; k < 3; ++k) {
        if (sets[k] == nullptr) continue;
        for (std::uint32_t i = 0; i < sets[k]->count && i < 64; ++i) {
            // Entries are packed in the order read, write, except, with nothing for a null set.
            // The second pass walks the sets in the same order, so that j meets each socket's own
            // entry.
            fds[n++] = pollfd{ToFd(sets[k]->sockets[i]), events[k], 0};
        }
    }
    // No time given means wait without limit, while a zero time only looks. The rounding makes 0 s
    // and 500 us a wait of 1 ms.
    std::uint64_t const waitMs = wait != nullptr ? TimeValMs(wait->seconds, wait->microseconds) : kPollForever;
    int const r = PollFor(fds, n, waitMs);
    // On an error the sets are left as the caller filled them.
    if (r < 0) return kSocketError;
    int ready = 0;
    nfds_t j = 0;
    for (int k = 0; k < 3; ++k) {
        if (sets[k] == nullptr) continue;
        std::uint32_t kept = 0;
        std::uint32_t const count = sets[k]->count < 64 ? sets[k]->count : 64;
        for (std::uint32_t i = 0; i < count; ++i, ++j) {
            short const got = fds[j].revents;
            // An error or hang-up makes a socket ready to read or write, so that the caller goes
            // on to recv or send and learns of it there. The except set takes only urgent data.
            bool const isReady = k == 2 ? (got & POLLPRI) != 0 : (got & (events[k] | POLLERR | POLLHUP)) != 0;
            if (isReady) {
                // Ready sockets move to the front of the set. With sockets 5, 6 and 7 listed and 6
                // and 7 ready, the set becomes 6, 7 with a count of 2. A socket ready in two sets
                // is counted twice in the result.
                sets[k]->sockets[kept++] = static_cast<Socket>(fds[j].fd);
                ++ready;
            }
        }
        // After a time-out no entry is ready, so each set passed in comes back empty.
        sets[k]->count = kept;
    }
    return ready;
}

int Send(Socket s, char const *bytes, int count, int flags) {
    ssize_t r;
    do {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; otherwise SIGPIPE
        // would by default end the process. Fewer bytes than asked may be taken, and the result
        // says how many.
        r = ::send(ToFd(s), bytes, static_cast<size_t>(count), flags | MSG_NOSIGNAL);
    } while (r < 0 && errno == EINTR);
    return r < 0 ? kSocketError : static_cast<int>(r);
}
// 0 for a non-zero count on a stream means that the peer has closed its side; it is not an error.
int Recv(Socket s, char *buffer, int count, int flags) {
    ssize_t r;
    do {
        r = ::recv(ToFd(s), buffer, static_cast<size_t>(count), flags);
    } while (r < 0 && errno == EINTR);
    return r < 0 ? kSocketError : static_cast<int>(r);
}

// The result stays valid until the next look-up on the same thread.
struct HostRecord {
    HostEnt entry;
    char name[256];
    std::uint32_t address;
    char *addressList[2];
    char *noAliases[1];
};
thread_local HostRecord hostRecord;

// Overwrites this thread's record. A name longer than 255 characters is cut. The address list
// holds one address and then the null that ends it.
HostEnt *FillHost(char const *name, std::uint32_t address) {
    HostRecord &h = hostRecord;
    std::snprintf(h.name, sizeof h.name, "%s", name);
    h.address = address;
    h.addressList[0] = reinterpret_cast<char *>(&h.address);
    h.addressList[1] = nullptr;
    h.noAliases[0] = nullptr;
    h.entry = HostEnt{h.name, h.noAliases, kAfInet, 4, h.addressList};
    return &h.entry;
}

// Asks for IPv4 only and takes the first address found. It is copied out before freeaddrinfo
// releases the list.
HostEnt *HostByName(char const *name) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo *found = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) {
        return nullptr;
    }
    std::uint32_t const address = reinterpret_cast<sockaddr_in *>(found->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(found);
    return FillHost(name, address);
}
HostEnt *HostByAddress(char const *address, int length, int) {
    if (length != 4) return nullptr;
    std::uint32_t a;
    // Copied byte by byte because the caller's pointer need not be aligned for a 32-bit value.
    std::memcpy(&a, address, 4);
    sockaddr_in n{};
    n.sin_family = AF_INET;
    n.sin_addr.s_addr = a;
    char name[256];
    // NI_NAMEREQD makes the look-up fail when the address has no name; otherwise the address in
    // digits would come back as if it were one.
    if (::getnameinfo(reinterpret_cast<sockaddr *>(&n), sizeof n, name, sizeof name, nullptr, 0, NI_NAMEREQD) != 0) {
        return nullptr;
    }
    return FillHost(name, a);
}
std::uint16_t HostToNet(std::uint16_t v) { return htons(v); }
std::uint32_t InetAddr(char const *text) { return ::inet_addr(text); }

struct Entry {
    char const *name;
    void *function;
};
// A static_cast cannot turn a function pointer into void *, so the bits are copied, and the
// assertion checks that both have the same size. The caller must cast back to the function's exact
// type before calling it.
template <typename F>
void *AsPointer(F f) {
    void *p;
    static_assert(sizeof p == sizeof f);
    std::memcpy(&p, &f, sizeof p);
    return p;
}
Entry const entries[] = {
    {"WSAStartup", AsPointer(&Startup)},
    {"WSACleanup", AsPointer(&Cleanup)},
    {"WSAGetLastError", AsPointer(&LastError)},
    {"socket", AsPointer(&OpenSocket)},
    {"closesocket", AsPointer(&CloseSocket)},
    {"connect", AsPointer(&Connect)},
    {"shutdown", AsPointer(&Shutdown)},
    {"select", AsPointer(&Select)},
    {"send", AsPointer(&Send)},
    {"recv", AsPointer(&Recv)},
    {"gethostbyname", AsPointer(&HostByName)},
    {"gethostbyaddr", AsPointer(&HostByAddress)},
    {"htons", AsPointer(&HostToNet)},
    {"inet_addr", AsPointer(&InetAddr)},
};
}  // namespace

// The match is case-sensitive, unlike the library name in ModuleLoad. An unknown name gives null.
void *SocketEntryPoint(char const *name) {
    for (Entry const &e : entries) {
        if (std::strcmp(e.name, name) == 0) return e.function;
    }
    return nullptr;
}

// Gives 1 when ready, 0 on time-out and kSocketError if poll fails. An error or hang-up on the
// socket also counts as 1, and the next send or recv reports it.
int SocketWait(SocketApi const &, Socket s, bool forWrite, std::uint32_t waitMs) {
    pollfd p{ToFd(s), static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
    int const r = PollFor(&p, 1, waitMs);
    return r < 0 ? kSocketError : (r > 0 ? 1 : 0);
}

// Connects in non-blocking mode so that the wait can be limited, then puts the socket's former
// flags back whether or not it connected. On failure the socket stays open and remains the
// caller's to close.
bool SocketConnect(SocketApi const &api, Module, Socket s, SockAddrIn const &address, std::uint32_t waitMs,
                   std::uint32_t *error) {
    int const fd = ToFd(s);
    int const flags = ::fcntl(fd, F_GETFL);
    // If the mode cannot be changed, the plain connect is used, and waitMs then has no effect.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        bool const connected = api.connect(s, &address, sizeof address) == 0;
        *error = connected ? 0 : static_cast<std::uint32_t>(errno);
        return connected;
    }
    sockaddr_in const n = ToNative(address);
    bool connected = ::connect(fd, reinterpret_cast<sockaddr const *>(&n), sizeof n) == 0;
    int failure = connected ? 0 : errno;
    // After EINTR the connection attempt goes on in the kernel, so it is waited for like one in
    // progress and not started again.
    if (!connected && (failure == EINPROGRESS || failure == EINTR)) {
        pollfd p{fd, POLLOUT, 0};
        int const r = PollFor(&p, 1, waitMs);
        int pending = 0;
        socklen_t length = sizeof pending;
        // A socket becomes writable when the attempt fails as well as when it succeeds. SO_ERROR
        // tells the two apart: 0 means connected, and any other value is the reason.
        if (r == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) == 0) {
            connected = pending == 0;
            failure = pending;
        } else {
            failure = r == 0 ? ETIMEDOUT : errno;
        }
    }
    ::fcntl(fd, F_SETFL, flags);
    if (connected) {
        // A request goes out in two writes (its prefix, then the frame): with
        // Nagle's rule the frame would wait for the peer's delayed
        // acknowledgement of the prefix, some 40 ms an exchange.
        int const on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    *error = connected ? 0 : static_cast<std::uint32_t>(failure);
    return connected;
}

// Builds a connected TCP pair over the loopback address. The caller owns both sockets on success;
// on failure all are closed and the outputs are untouched.
bool SocketPairForTests(SocketApi const &, Module, Socket *mine, Socket *peer) {
    int const listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    int client = -1;
    int server = -1;
    // Port 0 lets the kernel choose a free port, which getsockname then writes into the address
    // for the client. The listen queue lets connect finish before accept4 is called, so one thread
    // can do both.
    if (::bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && ::listen(listener, 1) == 0 &&
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&a), &length) == 0) {
        client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (client >= 0 && ::connect(client, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
            server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        }
    }
    ::close(listener);
    if (server < 0) {
        if (client >= 0) ::close(client);
        return false;
    }
    *mine = static_cast<Socket>(client);
    *peer = static_cast<Socket>(server);
    return true;
}

}  // namespace quelto::os
