// Handing reply data to the caller. Lengths travel in one byte and the
// caller's areas are bounded, so data that does not fit is refused whole
// (0x80, length 0) rather than cut short or written past the area.
#pragma once

#include <cstdint>
#include <span>

#include "link/link_context.h"

namespace quelto {

constexpr std::size_t kCallerArea = 255;

// The reply bytes from position `first` up to the checksum characters.
std::span<std::uint8_t const> ReplyData(LinkContext const &c, std::size_t first);
// Copies data to out and sets *length: 1, or 0x80 when more than room.
std::uint8_t DeliverData(std::span<std::uint8_t const> data, std::uint8_t *out, std::uint8_t *length,
                         std::size_t room = kCallerArea);
// The same for escaped data, decoded first; 0x80 also when it does not decode.
std::uint8_t DeliverDecoded(std::span<std::uint8_t const> data, std::uint8_t *out, std::uint8_t *length,
                            std::size_t room);

}  // namespace quelto
