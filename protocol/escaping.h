// Escaping of free data in frame bodies: the body holds no control byte and
// no byte from 0xA0 up except 0xDC; the escape character is the backslash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quelto {

constexpr std::uint8_t kBackslash = 0x5C;

// The bytes the encoder writes for input: one or two per input byte.
std::size_t EncodedLength(std::span<std::uint8_t const> input);
// Writes EncodedLength(input) bytes; returns that number.
std::size_t EncodeBytes(std::span<std::uint8_t const> input, std::uint8_t *output);
// Writes at most one byte per input byte; the number written, or -1 at the
// first malformed escape (what came before it is already written).
std::int32_t DecodeBytes(std::span<std::uint8_t const> input, std::uint8_t *output);
// What DecodeBytes would return, writing nothing.
std::int32_t DecodedLength(std::span<std::uint8_t const> input);

}  // namespace quelto
