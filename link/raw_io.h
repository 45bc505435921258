// Raw access to whichever link a handle uses, and the reply wait of its
// exchanges.
#pragma once

#include <cstdint>

#include "records/link_context.h"

namespace quelto {

// Writes count bytes within limitMs, without framing; the number written.
std::uint16_t RawSend(LinkContext &c, std::uint8_t const *bytes, std::uint16_t count, std::uint32_t limitMs);
// Reads up to count bytes within limitMs; the number read.
std::uint16_t RawReceive(LinkContext &c, std::uint8_t *buffer, std::uint16_t count, std::uint32_t limitMs);
// Sets the reply wait (0: back to the default); *wait in: the new wait, out:
// the one in force before. 1 when that was the default.
std::uint32_t SetReplyWait(LinkContext &c, std::uint32_t *wait);
std::uint32_t SetReplyWait(LinkContext &c, std::uint32_t wait);

}  // namespace quelto
