// A byte given back to the input (Transport::unread, for the modem's line
// reader), the same on every link: it is read before what the driver or the
// socket holds, counted as waiting, and dropped with the input. One byte at
// most: 0x100 | the byte in the record, 0 none.
#pragma once

#include <cstdint>

#include "records/link_context.h"

namespace quelto {

inline bool Held(LinkContext const &c) { return (c.heldInput & 0x100u) != 0; }

inline void UnreadInput(LinkContext &c, std::uint8_t byte) { c.heldInput = static_cast<std::uint16_t>(0x100u | byte); }

// Moves the held byte, if there is one, to *buffer: 1 when it did, else 0.
inline std::uint32_t TakeHeld(LinkContext &c, std::uint8_t *buffer) {
    if (!Held(c)) return 0;
    *buffer = static_cast<std::uint8_t>(c.heldInput);
    c.heldInput = 0;
    return 1;
}

inline void DropHeld(LinkContext &c) { c.heldInput = 0; }

}  // namespace quelto
