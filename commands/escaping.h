// Escaping of free data in frame bodies: the body holds no control byte and
// no byte from 0xA0 up except 0xDC; the escape character is the backslash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "protocol/request_frame.h"

namespace quelto {

constexpr std::uint8_t kBackslash = 0x5C;

// Writes at most two bytes per input byte; returns the number written.
std::size_t EncodeBytes(std::span<std::uint8_t const> input, std::uint8_t *output);
// Writes at most one byte per input byte; the number written, or -1 at the
// first malformed escape (what came before it is already written).
std::int32_t DecodeBytes(std::span<std::uint8_t const> input, std::uint8_t *output);

// Appends data escaped; false (nothing appended) when the escaped form
// would pass the payload limit.
bool AppendEscaped(RequestFrame &frame, std::uint8_t const *data, std::uint8_t count);

}  // namespace quelto
