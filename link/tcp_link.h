// The TCP/IP link through a serial-to-network adapter, and the socket I/O
// that the link's operations and the adapter reset use.
#pragma once

#include <cstdint>

#include "records/link_context.h"

namespace quelto {

constexpr std::int32_t kSocketFailed = -1;
constexpr std::int32_t kSocketTimedOut = -2;

// Binds the socket library by name and starts it; a handle without it
// serves the serial link only.
void BindSocketLibrary(LinkContext &c);
void ReleaseSocketLibrary(LinkContext &c);
bool SocketsAvailable(LinkContext const &c);

// Address, port and the wait per send or receive (ms, or seconds).
std::uint16_t TcpConfigure(LinkContext &c, char const *host, char const *port, char const *timeout);
std::uint16_t TcpConfigureSeconds(LinkContext &c, char const *host, char const *port, char const *timeout);

// The address the link is configured for: the address as the socket calls
// take it (network order), the port as a number; both 0 when none is set.
struct TcpPeer {
    std::uint32_t address;
    std::uint16_t port;
};
TcpPeer TcpPeerOf(LinkContext const &c);

// Each waits at most tcpTimeout. Bytes moved (0 from SocketRecv: the adapter
// closed the connection), kSocketFailed or kSocketTimedOut.
std::int32_t SocketSend(LinkContext &c, std::uint8_t const *bytes, std::uint32_t count);
std::int32_t SocketRecv(LinkContext &c, std::uint8_t *buffer, std::uint32_t room);
// Sends until all is sent or two sends in a row move nothing; the total.
std::int32_t SocketSendAll(LinkContext &c, std::uint8_t const *bytes, std::uint32_t count);
// Discards whatever has arrived, without waiting.
void SocketDrain(LinkContext &c);

}  // namespace quelto
