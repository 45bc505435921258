// One request/reply exchange with a terminal, over either link.
#pragma once

#include <cstdint>

#include "link/link_context.h"

namespace quelto {

// Frames may be at most this long, so that the three bytes behind them keep
// the whole within an 8-bit count.
constexpr std::uint8_t kMaxFrameLength = 252;
// Room an escape frame's buffer needs behind the frame.
constexpr std::size_t kFrameTrailer = 3;

// For an escape command the frame holds ESC, the command and its data, with
// three bytes of room behind it; null and 0 for the single-character ones.
std::uint8_t Transact(LinkContext &c, std::uint32_t address, std::uint8_t command, std::uint8_t *frame,
                      std::uint8_t frameLength);
// A frame built by the caller: ESC first, at least 2 bytes, room for three more.
std::uint8_t TransactPrebuilt(LinkContext &c, std::uint32_t address, std::uint8_t *frame, std::uint8_t frameLength);

}  // namespace quelto
