// Raw send and receive with a time limit per call, and the reply-wait calls.
#include "link/raw_io.h"

#include "include/quelto.h"
#include "link/transport.h"

namespace quelto {

std::uint16_t RawSend(LinkContext &c, std::uint8_t const *bytes, std::uint16_t count, std::uint32_t limitMs) {
    Transport const &t = TransportOf(c);
    if (!t.outputDrained(c, limitMs)) return 0;
    return static_cast<std::uint16_t>(t.writeAll(c, bytes, count, limitMs));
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
    return static_cast<std::uint16_t>(total);
}

std::uint32_t SetReplyWait(LinkContext &c, std::uint32_t *wait) { return TransportOf(c).setReplyWait(c, wait); }

std::uint32_t SetReplyWait(LinkContext &c, std::uint32_t wait) { return SetReplyWait(c, &wait); }

}  // namespace quelto

using namespace quelto;

extern "C" {

uint32_t QUELTO_CALL Quelto_DelayEx(QueltoHandle handle, uint32_t *wait) {
    return SetReplyWait(*Context(handle), wait);
}

uint32_t QUELTO_CALL Quelto_Delay(QueltoHandle handle, uint32_t wait) { return SetReplyWait(*Context(handle), wait); }

uint16_t QUELTO_CALL Quelto_Send(QueltoHandle handle, void const *bytes, uint32_t count, uint32_t limitMs) {
    return RawSend(*Context(handle), static_cast<std::uint8_t const *>(bytes), static_cast<std::uint16_t>(count),
                   limitMs);
}

uint16_t QUELTO_CALL Quelto_Recv(QueltoHandle handle, void *buffer, uint32_t count, uint32_t limitMs) {
    return RawReceive(*Context(handle), static_cast<std::uint8_t *>(buffer), static_cast<std::uint16_t>(count),
                      limitMs);
}

}  // extern "C"
