// What an exchange writes into the line trace: the request and what it
// means, the waits, every piece of input, and the verdict on each frame.
// Only called while the trace is on.
#pragma once

#include <cstdint>

#include "records/link_context.h"

namespace quelto {

void TraceRequest(LinkContext const &c, std::uint8_t const *frame, std::uint32_t n);
void TraceWaits(LinkContext const &c, char const *link, std::uint32_t turnaroundMs, std::uint32_t replyMs,
                bool perPiece);
void TraceInput(LinkContext const &c, std::uint8_t const *bytes, std::int32_t count);
// A frame of length bytes that ended at its ETX without being taken.
void TraceDiscardedFrame(LinkContext const &c, std::uint16_t length);
void TraceOutcome(LinkContext const &c, std::uint8_t status, std::uint32_t waitedMs);

}  // namespace quelto
