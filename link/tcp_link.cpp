#include "link/tcp_link.h"

#include <atomic>
#include <cstring>

#include "link/held_input.h"
#include "link/reply_wait.h"
#include "link/tick_timer.h"
#include "link/transport.h"
#include "platform/os.h"
#include "trace/failure.h"
#include "trace/trace.h"

namespace quelto {

namespace {
constexpr std::uint16_t kWinsockVersion = 0x0101;
constexpr std::uint32_t kSettleMs = 250;  // the adapter's greeting is discarded
constexpr std::uint32_t kTcpTurnaroundMs = 5;
// Counts sends in a row without progress, not sends in total; any byte moved starts the count
// again.
constexpr int kFruitlessSendLimit = 2;
constexpr std::uint32_t kDrainPiece = 8;
// The connect waits the configured socket time-out, kept within these bounds,
// rather than the socket library's own minutes.
constexpr std::uint32_t kConnectWaitMinMs = 1000;
constexpr std::uint32_t kConnectWaitMaxMs = 10000;

// Formatted input of a decimal: blanks skipped, an optional sign, digits;
// anything after them is ignored. False when there are no digits.
bool ParseDecimal(char const *text, std::uint32_t &value) {
    // On false, value is left untouched, so callers must test the result before using it.
    if (text == nullptr) return false;
    char const *p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    // The sign is stepped over whichever it is; only a minus is remembered.
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (*p < '0' || *p > '9') return false;
    std::uint32_t v = 0;
    while (*p >= '0' && *p <= '9') v = v * 10u + static_cast<std::uint32_t>(*p++ - '0');
    // Arithmetic is modulo 2^32: "-1" gives 4294967295 and "4294967296" gives 0. " 502x" gives
    // 502, since reading stops at the first character that is no digit.
    value = negative ? 0u - v : v;
    return true;
}

// 1 ready, kSocketFailed on a select error, kSocketTimedOut when not ready in time.
// A socket call that failed: its code is kept before anything else can change it.
std::int32_t Failed(LinkContext &c) {
    c.socketError = static_cast<std::uint32_t>(c.socketApi.WSAGetLastError());
    return kSocketFailed;
}

std::int32_t WaitReady(LinkContext &c, bool forWrite, std::uint32_t ms) {
    if (c.tcpSocket == os::kInvalidSocket) {  // not connected
        c.socketError = 0;
        return kSocketFailed;
    }
    int const r = os::SocketWait(c.socketApi, c.tcpSocket, forWrite, ms);
    if (r == os::kSocketError) return Failed(c);
    return r == 0 ? kSocketTimedOut : 1;
}

std::int32_t SendWithin(LinkContext &c, std::uint8_t const *bytes, std::uint32_t count, std::uint32_t waitMs) {
    if (!SocketsAvailable(c)) return kSocketFailed;
    if (std::int32_t const ready = WaitReady(c, true, waitMs); ready < 0) return ready;
    int const sent = c.socketApi.send(c.tcpSocket, reinterpret_cast<char const *>(bytes), static_cast<int>(count), 0);
    return sent == os::kSocketError ? Failed(c) : sent;
}

// The wait applies to each send, not to the whole: with 3000 ms and a peer that takes nothing, two
// timed-out sends end the loop after about 6 s. The result is never negative; a failure shows only
// as a total below count.
std::int32_t SendAllWithin(LinkContext &c, std::uint8_t const *bytes, std::uint32_t count, std::uint32_t waitMs) {
    std::uint32_t total = 0;
    int fruitless = 0;
    while (total < count && fruitless < kFruitlessSendLimit) {
        std::int32_t const sent = SendWithin(c, bytes + total, count - total, waitMs);
        if (sent >= 1) {
            total += static_cast<std::uint32_t>(sent);
            fruitless = 0;
        } else {
            // A failure, a time-out and a send of 0 bytes all count alike here.
            ++fruitless;
        }
    }
    return static_cast<std::int32_t>(total);
}

std::int32_t RecvWithin(LinkContext &c, std::uint8_t *buffer, std::uint32_t room, std::uint32_t waitMs) {
    if (!SocketsAvailable(c)) return kSocketFailed;
    if (std::int32_t const ready = WaitReady(c, false, waitMs); ready < 0) return ready;
    int const got = c.socketApi.recv(c.tcpSocket, reinterpret_cast<char *>(buffer), static_cast<int>(room), 0);
    return got == os::kSocketError ? Failed(c) : got;
}

std::uint16_t TcpConnect(LinkContext &c) {
    if (!SocketsAvailable(c)) {
        NoteFailure(c, FailedStep::SocketLibrary, 0, 0, "%s", os::kSocketLibraryName);
        return 0;
    }
    if (c.peerAddress.family == 0) return 0;
    os::Socket const s = c.socketApi.socket(os::kAfInet, os::kSockStream, os::kIpProtoTcp);
    if (s == os::kInvalidSocket) {
        NoteFailure(c, FailedStep::CreateSocket, static_cast<std::uint32_t>(c.socketApi.WSAGetLastError()), 0, "%s",
                    "");
        return 0;
    }
    c.tcpSocket = s;
    std::uint32_t wait = c.tcpTimeoutSetting;
    if (wait < kConnectWaitMinMs) wait = kConnectWaitMinMs;
    if (wait > kConnectWaitMaxMs) wait = kConnectWaitMaxMs;
    std::uint32_t error = 0;
    if (!os::SocketConnect(c.socketApi, c.socketLibrary, s, c.peerAddress, wait, &error)) {
        auto const *a = reinterpret_cast<std::uint8_t const *>(&c.peerAddress.address);
        auto const *p = reinterpret_cast<std::uint8_t const *>(&c.peerAddress.port);
        NoteFailure(c, FailedStep::ConnectSocket, error, wait, "%u.%u.%u.%u:%u", a[0], a[1], a[2], a[3],
                    p[0] * 256u + p[1]);
        c.socketApi.closesocket(s);
        c.tcpSocket = os::kInvalidSocket;
        return 0;
    }
    PauseMs(kSettleMs);
    SocketDrain(c);
    c.connected = 1;
    return 1;
}

// Leaves connected alone; LinkDisconnect clears it after this returns.
void TcpClose(LinkContext &c) {
    c.socketApi.shutdown(c.tcpSocket, os::kShutdownBoth);
    c.socketApi.closesocket(c.tcpSocket);
    c.tcpSocket = os::kInvalidSocket;
}

std::int32_t TcpWriteAll(LinkContext &c, std::uint8_t const *bytes, std::uint32_t count,
                         std::optional<std::uint32_t> waitMs) {
    return SendAllWithin(c, bytes, count, waitMs.value_or(c.tcpTimeout));
}

// The send itself waits for room.
bool TcpOutputDrained(LinkContext &, std::uint32_t) { return true; }

std::int32_t TcpReadUntil(LinkContext &c, std::uint8_t *buffer, std::uint32_t room, TickTimer &timer) {
    if (room != 0 && TakeHeld(c, buffer) != 0) return 1;
    std::int32_t got = kSocketTimedOut;
    // A wait ends early only at a wrap of the tick count, which restarts it.
    do {
        got = RecvWithin(c, buffer, room, timer.Remaining());
    } while (got == kSocketTimedOut && !timer.Expired());
    if (got == kSocketTimedOut) return kReadTimedOut;
    if (got == kSocketFailed) return kReadFailed;
    return got == 0 ? kReadClosed : got;
}

// Whether anything has arrived: the socket calls bound here count no bytes.
std::uint32_t TcpInputQueued(LinkContext &c) { return (Held(c) ? 1u : 0u) + (WaitReady(c, false, 0) == 1 ? 1u : 0u); }

std::uint32_t TcpTurnaroundMs(LinkContext const &) { return kTcpTurnaroundMs; }
}  // namespace

bool SocketsAvailable(LinkContext const &c) { return c.socketLibrary != nullptr; }

void BindSocketLibrary(LinkContext &c) {
    c.tcpSocket = os::kInvalidSocket;
    c.socketLibrary = os::ModuleLoad(os::kSocketLibraryName);
    // A missing library is no failure of the handle: it serves the serial link.
    if (c.socketLibrary == nullptr) return;
    // Wine cannot load the socket library again once a process has let go of
    // it (the sockets made after that fail), so the process keeps one
    // reference of its own; each handle still loads and frees its own.
    static std::atomic<bool> pinned{false};
    if (!pinned.exchange(true)) os::ModuleLoad(os::kSocketLibraryName);
    void *entries[os::kSocketApiEntries];
    bool complete = true;
    for (std::size_t i = 0; i < os::kSocketApiEntries; ++i) {
        entries[i] = os::ModuleSymbol(c.socketLibrary, os::kSocketEntryNames[i]);
        complete = complete && entries[i] != nullptr;
    }
    std::memcpy(&c.socketApi, entries, sizeof c.socketApi);
    unsigned char startup[os::kSocketStartupDataSize];
    // A library that lacks an entry point is treated like one that fails to start.
    if (!complete || c.socketApi.WSAStartup(kWinsockVersion, startup) != 0) {
        os::ModuleFree(c.socketLibrary);
        c.socketLibrary = nullptr;
    }
}

void ReleaseSocketLibrary(LinkContext &c) {
    if (c.socketLibrary != nullptr) {
        // Balances the successful WSAStartup and has to run before the library holding its code is
        // freed. A second release finds null and does nothing.
        c.socketApi.WSACleanup();
        os::ModuleFree(c.socketLibrary);
    }
    c.socketLibrary = nullptr;
}

namespace {
std::uint16_t ConfigureSteps(LinkContext &c, char const *host, char const *port, char const *timeout) {
    if (c.connected) {
        NoteFailure(c, FailedStep::SetupRefused, 0, 0, "the line is connected: disconnect it first");
        return 0;
    }
    c.tcpMode = 1;
    if (!SocketsAvailable(c)) {
        if (Uninitialised(c)) {
            NoteFailure(c, FailedStep::SetupRefused, 0, 0, "the handle is not initialised, or is finalised");
        } else {
            NoteFailure(c, FailedStep::SocketLibrary, 0, 0, "%s", os::kSocketLibraryName);
        }
        return 0;
    }
    std::uint32_t portNumber = 0;
    std::uint32_t wait = 0;
    if (!ParseDecimal(port, portNumber)) {
        NoteFailure(c, FailedStep::SetupRefused, 0, 0, "the TCP port \"%.40s\" is no number",
                    port != nullptr ? port : "(null)");
        return 0;
    }
    if (!ParseDecimal(timeout, wait)) {
        NoteFailure(c, FailedStep::SetupRefused, 0, 0, "the wait \"%.40s\" is no number of milliseconds",
                    timeout != nullptr ? timeout : "(null)");
        return 0;
    }
    ConfigureSocketWait(c, wait);
    if (host == nullptr) {
        NoteFailure(c, FailedStep::SetupRefused, 0, 0, "no host given");
        return 0;
    }
    std::uint32_t address = c.socketApi.inet_addr(host);
    if (address == os::kInAddrNone) {
        os::HostEnt const *found = c.socketApi.gethostbyname(host);
        if (found == nullptr || found->addresses == nullptr || found->addresses[0] == nullptr) {
            NoteFailure(c, FailedStep::ResolveHost, static_cast<std::uint32_t>(c.socketApi.WSAGetLastError()), 0,
                        "%.100s", host);
            return 0;
        }
        std::memcpy(&address, found->addresses[0], sizeof address);
        if (address == os::kInAddrNone) {
            NoteFailure(c, FailedStep::ResolveHost, 0, 0, "%.100s", host);
            return 0;
        }
    }
    c.peerAddress = os::SockAddrIn{};
    c.peerAddress.family = os::kAfInet;
    c.peerAddress.port = c.socketApi.htons(static_cast<std::uint16_t>(portNumber));
    c.peerAddress.address = address;
    return 1;
}
}  // namespace

std::uint16_t TcpConfigure(LinkContext &c, char const *host, char const *port, char const *timeout) {
    std::uint16_t const r = ConfigureSteps(c, host, port, timeout);
    if (TraceOn()) {
        if (r == 1) {
            auto const *a = reinterpret_cast<std::uint8_t const *>(&c.peerAddress.address);
            auto const *p = reinterpret_cast<std::uint8_t const *>(&c.peerAddress.port);
            TraceEvent(&c, "link", "tcp setup: host \"%s\", port \"%s\", wait \"%s\" -> %u.%u.%u.%u:%u, wait %u ms",
                       host != nullptr ? host : "(null)", port != nullptr ? port : "(null)",
                       timeout != nullptr ? timeout : "(null)", a[0], a[1], a[2], a[3], p[0] * 256u + p[1],
                       c.tcpTimeout);
        }
    }
    return r;
}

TcpPeer TcpPeerOf(LinkContext const &c) {
    if (c.peerAddress.family == 0) return {0, 0};
    auto const *p = reinterpret_cast<std::uint8_t const *>(&c.peerAddress.port);
    return {c.peerAddress.address, static_cast<std::uint16_t>(p[0] * 256u + p[1])};
}

std::int32_t SocketSend(LinkContext &c, std::uint8_t const *bytes, std::uint32_t count) {
    return SendWithin(c, bytes, count, c.tcpTimeout);
}

std::int32_t SocketRecv(LinkContext &c, std::uint8_t *buffer, std::uint32_t room) {
    return RecvWithin(c, buffer, room, c.tcpTimeout);
}

std::int32_t SocketSendAll(LinkContext &c, std::uint8_t const *bytes, std::uint32_t count) {
    return SendAllWithin(c, bytes, count, c.tcpTimeout);
}

void SocketDrain(LinkContext &c) {
    DropHeld(c);
    if (!SocketsAvailable(c)) return;
    std::uint8_t scratch[kDrainPiece];
    std::uint32_t drained = 0;
    while (WaitReady(c, false, 0) == 1) {
        int const got = c.socketApi.recv(c.tcpSocket, reinterpret_cast<char *>(scratch), kDrainPiece, 0);
        if (got < 1) break;
        drained += static_cast<std::uint32_t>(got);
        TraceBytes(&c, TraceDirection::In, scratch, static_cast<std::size_t>(got), "drained");
    }
    TraceEvent(&c, "link", "drain: %u input bytes discarded", drained);
}

Transport const kTcpTransport{
    "tcp",
    RequestSplit::AfterPrefix,
    true,
    TcpConnect,
    TcpClose,
    SocketsAvailable,
    SocketDrain,
    TcpWriteAll,
    TcpOutputDrained,
    TcpReadUntil,
    TcpTurnaroundMs,
    TcpReplyWaitMs,
    TcpDefaultReplyWaitMs,
    TcpSetReplyWait,
    TcpInputQueued,
    UnreadInput,
};

std::uint16_t TcpConfigureSeconds(LinkContext &c, char const *host, char const *port, char const *timeout) {
    if (TcpConfigure(c, host, port, timeout) == 0) return 0;
    // The most whole seconds whose milliseconds fit in 32 bits.
    constexpr std::uint32_t kMaxSeconds = 4294967;
    std::uint32_t const seconds = c.tcpTimeout > kMaxSeconds ? kMaxSeconds : c.tcpTimeout;
    ConfigureSocketWait(c, seconds * 1000u);
    TraceEvent(&c, "link", "tcp setup: the wait is in seconds: %u ms", c.tcpTimeout);
    return 1;
}

}  // namespace quelto
