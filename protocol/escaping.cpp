#include "protocol/escaping.h"

namespace quelto {

namespace {
// A control byte, or one from 0xA0 up but 0xDC (shifted, that would be a backslash).
constexpr bool Shifted(std::uint8_t b) { return b < 0x20 || (b >= 0xA0 && b != 0xDC); }

// The one decoder: put(byte) for each byte it gives; the count, or -1 at the
// first malformed escape.
template <typename Put>
std::int32_t Decode(std::span<std::uint8_t const> input, Put put) {
    std::int32_t n = 0;
    for (std::size_t i = 0; i < input.size(); ++i, ++n) {
        std::uint8_t const b = input[i];
        if (b != kBackslash) {
            put(b);  // raw bytes are taken as they are
            continue;
        }
        if (i + 1 == input.size()) return -1;
        std::uint8_t const x = input[++i];
        if (x == kBackslash) {
            put(kBackslash);
        } else if (x >= 0x20 && x <= 0x9F) {
            put(static_cast<std::uint8_t>(x ^ 0x80));
        } else {
            return -1;
        }
    }
    return n;
}
}  // namespace

std::size_t EncodedLength(std::span<std::uint8_t const> input) {
    std::size_t n = 0;
    for (std::uint8_t const b : input) n += b == kBackslash || Shifted(b) ? 2 : 1;
    return n;
}

std::size_t EncodeBytes(std::span<std::uint8_t const> input, std::uint8_t *output) {
    std::size_t n = 0;
    for (std::uint8_t const b : input) {
        if (b == kBackslash) {
            output[n++] = kBackslash;
            output[n++] = kBackslash;
        } else if (Shifted(b)) {
            output[n++] = kBackslash;
            output[n++] = static_cast<std::uint8_t>(b ^ 0x80);
        } else {
            output[n++] = b;
        }
    }
    return n;
}

std::int32_t DecodeBytes(std::span<std::uint8_t const> input, std::uint8_t *output) {
    std::size_t at = 0;
    return Decode(input, [&](std::uint8_t b) { output[at++] = b; });
}

std::int32_t DecodedLength(std::span<std::uint8_t const> input) {
    return Decode(input, [](std::uint8_t) {});
}

}  // namespace quelto
