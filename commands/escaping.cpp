#include "commands/escaping.h"

namespace quelto {

std::size_t EncodeBytes(std::span<std::uint8_t const> input, std::uint8_t *output) {
    std::size_t n = 0;
    for (std::uint8_t const b : input) {
        if (b == kBackslash) {
            output[n++] = kBackslash;
            output[n++] = kBackslash;
        } else if (b < 0x20 || (b >= 0xA0 && b != 0xDC)) {
            // Shifted by 128; 0xDC stays as it is, since shifted it would be a backslash.
            output[n++] = kBackslash;
            output[n++] = static_cast<std::uint8_t>(b ^ 0x80);
        } else {
            output[n++] = b;
        }
    }
    return n;
}

std::int32_t DecodeBytes(std::span<std::uint8_t const> input, std::uint8_t *output) {
    std::int32_t n = 0;
    for (std::size_t i = 0; i < input.size(); ++i) {
        std::uint8_t const b = input[i];
        if (b != kBackslash) {
            output[n++] = b;  // raw bytes are taken as they are
            continue;
        }
        if (i + 1 == input.size()) return -1;
        std::uint8_t const x = input[++i];
        if (x == kBackslash) {
            output[n++] = kBackslash;
        } else if ((x >= 0x80 && x <= 0x9F) || (x >= 0x20 && x <= 0x7F)) {
            output[n++] = static_cast<std::uint8_t>(x ^ 0x80);
        } else {
            return -1;
        }
    }
    return n;
}

bool AppendEscaped(RequestFrame &frame, std::uint8_t const *data, std::uint8_t count) {
    return frame.Take(EncodeBytes({data, count}, frame.Spare()));
}

}  // namespace quelto
