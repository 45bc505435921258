#include "link/transport.h"

#include <cstdio>

#include "link/reply_wait.h"
#include "trace/failure.h"
#include "trace/trace.h"

namespace quelto {

Transport const &TransportOf(LinkContext const &c) {
    // A test transport wins over tcpMode, whichever link is configured.
    if (c.testTransport != nullptr) return *c.testTransport;
    return c.tcpMode ? kTcpTransport : kSerialTransport;
}

Transport const &SerialTransportOf(LinkContext const &c) {
    return c.testTransport != nullptr ? *c.testTransport : kSerialTransport;
}

void SetTestTransport(LinkContext &c, Transport const *transport, void *state) {
    c.testTransport = transport;
    c.testTransportState = state;
}

std::uint16_t LinkConnect(LinkContext &c) {
    if (c.connected) LinkDisconnect(c);
    c.connected = 0;
    DropReplyWaitOverride(c);
    std::uint32_t const noted = FailuresNoted(c);
    std::uint16_t const r = TransportOf(c).connect(c);
    if (r == 1) {
        TraceEvent(&c, "link", "connect %s: connected", TransportOf(c).name);
    } else if (FailuresNoted(c) == noted) {
        NoteFailure(c, FailedStep::NotSetUp, 0, 0, "%s",
                    Uninitialised(c) ? "the handle is not initialised, or is finalised"
                                     : "the handle has no settings for its link");
    }
    return r;
}

void LinkDisconnect(LinkContext &c) {
    if (c.connected) {
        TransportOf(c).close(c);
        TraceEvent(&c, "link", "disconnect %s: closed", TransportOf(c).name);
    }
    c.connected = 0;
    DropReplyWaitOverride(c);
}

std::int32_t LinkWriteAll(LinkContext &c, std::uint8_t const *bytes, std::uint32_t count, char const *meaning) {
    std::int32_t const written = TransportOf(c).writeAll(c, bytes, count, std::nullopt);
    if (TraceOn()) {
        // A negative result is traced as 0 bytes; cast to size_t it would become a huge length.
        TraceBytes(&c, TraceDirection::Out, bytes, static_cast<std::size_t>(written > 0 ? written : 0), meaning);
        if (written < static_cast<std::int32_t>(count))
            TraceEvent(&c, "link", "short write: %d of %u bytes", written, count);
    }
    return written;
}

}  // namespace quelto
