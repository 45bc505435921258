#include "link/transport.h"

#include "include/quelto.h"

namespace quelto {

Transport const &TransportOf(LinkContext const &c) {
    if (c.testTransport != nullptr) return *c.testTransport;
    return c.tcpMode ? kTcpTransport : kSerialTransport;
}

void SetTestTransport(LinkContext &c, Transport const *transport, void *state) {
    c.testTransport = transport;
    c.testTransportState = state;
}

std::uint16_t LinkConnect(LinkContext &c) {
    if (c.connected) LinkDisconnect(c);
    c.connected = 0;
    c.replyTimeoutOverride = 0;
    return TransportOf(c).connect(c);
}

void LinkDisconnect(LinkContext &c) {
    if (c.connected) TransportOf(c).close(c);
    c.connected = 0;
    c.replyTimeoutOverride = 0;
}

std::uint32_t TurnaroundMs(LinkContext const &c) {
    return c.replyTimeoutOverride != 0 ? 0 : TransportOf(c).turnaroundMs(c);
}

void WaitTurnaround(LinkContext &c) { PauseMs(TurnaroundMs(c)); }

std::int32_t LinkWriteAll(LinkContext &c, std::uint8_t const *bytes, std::uint32_t count) {
    return TransportOf(c).writeAll(c, bytes, count, std::nullopt);
}

}  // namespace quelto

using namespace quelto;

extern "C" {

uint16_t QUELTO_CALL Quelto_Connect(QueltoHandle handle) { return LinkConnect(*Context(handle)); }

void QUELTO_CALL Quelto_Disconnect(QueltoHandle handle) { LinkDisconnect(*Context(handle)); }

}  // extern "C"
