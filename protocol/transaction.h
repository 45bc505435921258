// One request/reply exchange with a terminal, over either link.
#pragma once

#include <cstdint>
#include <span>

#include "protocol/status.h"
#include "records/link_context.h"

namespace quelto {

// For an escape command the buffer holds the frame (ESC, the command and its
// data, frameLength bytes) and three bytes of room behind it, which the
// exchange fills; an empty buffer and 0 for the single-character commands.
// A buffer without that room is refused (0x80).
StatusCode Transact(LinkContext &c, std::uint32_t address, std::uint8_t command, std::span<std::uint8_t> buffer,
                    std::uint8_t frameLength);
// A frame built by the caller: ESC first, at least 2 bytes.
StatusCode TransactPrebuilt(LinkContext &c, std::uint32_t address, std::span<std::uint8_t> buffer,
                            std::uint8_t frameLength);

}  // namespace quelto
