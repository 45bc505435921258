// Raw send and receive with a time limit per call.
#include "link/raw_io.h"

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

// Collects pieces until count bytes are in or a read brings nothing. What came before a time-out
// or an error is kept and returned, so a short count is the caller's only sign of either.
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
        // Here the limit covers the silence between pieces, not the whole call: with 500 ms,
        // pieces arriving every 400 ms keep the loop going until count is reached.
        if (t.waitPerPiece) timer.Restart();
    }
    if (TraceOn()) {
        TraceBytes(&c, TraceDirection::In, buffer, total, "raw receive");
        TraceEvent(&c, "raw", "receive: %u of %u bytes within %u ms%s", total, count, limitMs,
                   t.waitPerPiece ? " per piece" : "");
    }
    return static_cast<std::uint16_t>(total);
}

}  // namespace quelto
