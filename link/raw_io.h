// Raw access to whichever link a handle uses.
#pragma once

#include <cstdint>

#include "link/link_context.h"

namespace quelto {

// Writes bytes over the handle's link, without framing; the total written.
std::int32_t LinkWriteAll(LinkContext &c, std::uint8_t const *bytes, std::uint32_t count);

}  // namespace quelto
