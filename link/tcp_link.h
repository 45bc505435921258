// The TCP/IP link through a serial-to-network adapter.
#pragma once

#include <cstdint>

#include "link/link_context.h"

namespace quelto {

constexpr std::int32_t kSocketFailed = -1;
constexpr std::int32_t kSocketTimedOut = -2;

// Binds the socket library by name and starts it; a handle without it
// serves the serial link only.
void BindSocketLibrary(LinkContext &c);
void ReleaseSocketLibrary(LinkContext &c);
bool SocketsAvailable(LinkContext const &c);

std::uint16_t TcpConfigure(LinkContext &c, char const *host, char const *port, char const *timeout);
std::uint16_t TcpConnect(LinkContext &c);
void TcpClose(LinkContext &c);

std::int32_t SocketSend(LinkContext &c, std::uint8_t const *bytes, std::uint32_t count);
std::int32_t SocketRecv(LinkContext &c, std::uint8_t *buffer, std::uint32_t room);
std::int32_t SocketSendAll(LinkContext &c, std::uint8_t const *bytes, std::uint32_t count);
void SocketDrain(LinkContext &c);

}  // namespace quelto
