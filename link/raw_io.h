// Raw access to whichever link a handle uses. The reply-wait calls that
// went with it are in link/reply_wait.h, included here for their callers.
#pragma once

#include <cstdint>

#include "link/reply_wait.h"
#include "records/link_context.h"

namespace quelto {

// Writes count bytes within limitMs, without framing; the number written.
std::uint16_t RawSend(LinkContext &c, std::uint8_t const *bytes, std::uint16_t count, std::uint32_t limitMs);
// Reads up to count bytes within limitMs; the number read.
std::uint16_t RawReceive(LinkContext &c, std::uint8_t *buffer, std::uint16_t count, std::uint32_t limitMs);

}  // namespace quelto
