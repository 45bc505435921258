// Raw send and receive with a time limit per call, and the reply-wait calls.
#include "link/raw_io.h"

#include "include/quelto.h"
#include "link/transport.h"
#include "trace/failure.h"
#include "trace/trace.h"

namespace quelto {

std::uint16_t RawSend(LinkContext &c, std::uint8_t const *bytes, std::uint16_t count, std::uint32_t limitMs) {
    Transport const &t = TransportOf(c);
    std::uint32_t const noted = FailuresNoted(c);
    if (!t.outputDrained(c, limitMs)) {
        TraceEvent(&c, "raw", "send of %u bytes: the output did not empty within %u ms, nothing written", count,
                   limitMs);
        if (FailuresNoted(c) == noted) {
            NoteFailure(c, FailedStep::WriteRequest, 0, c.connected ? 0 : 1, "%u raw bytes", count);
        }
        return 0;
    }
    std::int32_t const written = t.writeAll(c, bytes, count, limitMs);
    if (TraceOn()) {
        TraceBytes(&c, TraceDirection::Out, bytes, static_cast<std::size_t>(written > 0 ? written : 0), "raw send");
        TraceEvent(&c, "raw", "send: %d of %u bytes within %u ms", written, count, limitMs);
    }
    // A send cut short is a failure the caller reads, unless the link noted its own.
    if (written < static_cast<std::int32_t>(count) && FailuresNoted(c) == noted) {
        NoteFailure(c, FailedStep::WriteRequest, 0, c.connected ? 0 : 1, "%u raw bytes", count);
    }
    return static_cast<std::uint16_t>(written > 0 ? written : 0);
}

std::uint16_t RawReceive(LinkContext &c, std::uint8_t *buffer, std::uint16_t count, std::uint32_t limitMs) {
    Transport const &t = TransportOf(c);
    TickTimer timer(limitMs);
    std::uint32_t total = 0;
    while (total < count) {
        // Ends at the limit, at an error, and where the adapter closed the connection:
        // no more will come.
        std::int32_t const got = t.readUntil(c, buffer + total, count - total, timer);
        if (got <= 0) break;
        total += static_cast<std::uint32_t>(got);
        if (t.waitPerPiece) timer.Restart();
    }
    if (TraceOn()) {
        TraceBytes(&c, TraceDirection::In, buffer, total, "raw receive");
        TraceEvent(&c, "raw", "receive: %u of %u bytes within %u ms%s", total, count, limitMs,
                   t.waitPerPiece ? " per piece" : "");
    }
    return static_cast<std::uint16_t>(total);
}

std::uint32_t SetReplyWait(LinkContext &c, std::uint32_t *wait) {
    std::uint32_t const wanted = *wait;
    std::uint32_t const wasDefault = TransportOf(c).setReplyWait(c, wait);
    TraceEvent(&c, "wait", "reply wait set to %u ms%s; before: %u ms%s", wanted, wanted == 0 ? " (the default)" : "",
               *wait, wasDefault ? " (the default)" : "");
    return wasDefault;
}

std::uint32_t SetReplyWait(LinkContext &c, std::uint32_t wait) { return SetReplyWait(c, &wait); }

}  // namespace quelto

using namespace quelto;

extern "C" {

uint32_t QUELTO_CALL Quelto_DelayEx(QueltoHandle handle, uint32_t *wait) {
    if (handle == nullptr || wait == nullptr) return 0;
    return SetReplyWait(*Context(handle), wait);
}

uint32_t QUELTO_CALL Quelto_Delay(QueltoHandle handle, uint32_t wait) {
    if (handle == nullptr) return 0;
    return SetReplyWait(*Context(handle), wait);
}

uint16_t QUELTO_CALL Quelto_Send(QueltoHandle handle, void const *bytes, uint32_t count, uint32_t limitMs) {
    auto const n = static_cast<std::uint16_t>(count);
    if (handle == nullptr || Missing(bytes, n)) return 0;
    return RawSend(*Context(handle), static_cast<std::uint8_t const *>(bytes), n, limitMs);
}

uint16_t QUELTO_CALL Quelto_Recv(QueltoHandle handle, void *buffer, uint32_t count, uint32_t limitMs) {
    auto const n = static_cast<std::uint16_t>(count);
    if (handle == nullptr || Missing(buffer, n)) return 0;
    return RawReceive(*Context(handle), static_cast<std::uint8_t *>(buffer), n, limitMs);
}

}  // extern "C"
