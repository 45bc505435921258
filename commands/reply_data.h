// Handing reply data to the caller. Lengths travel in one byte and the
// caller's areas are bounded, so data that does not fit is refused whole
// (0x80, length 0) rather than cut short or written past the area.
#pragma once

#include <cstdint>
#include <span>

#include "protocol/status.h"

namespace quelto {

constexpr std::size_t kCallerArea = 255;

// Copies data to out and sets *length: 1, or 0x80 when more than room.
StatusCode DeliverData(std::span<std::uint8_t const> data, std::uint8_t *out, std::uint8_t *length,
                       std::size_t room = kCallerArea);
// The same for escaped data, decoded first; 0x80 also when it does not decode.
StatusCode DeliverDecoded(std::span<std::uint8_t const> data, std::uint8_t *out, std::uint8_t *length,
                          std::size_t room);

}  // namespace quelto
