// The data decoder and encoder: bounded output, and a decode of what the
// encoder wrote gives its input back.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "include/quelto.h"
#include "tests/fuzz/fuzz_link.h"

using fuzz::Guarded;
using fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const *data, std::size_t size) {
    std::size_t const n = size > 255 ? 255 : size;
    // Decoding writes at most one byte per input byte.
    Guarded decoded(n);
    std::int32_t const d = QueltoDecodeData(data, static_cast<std::uint32_t>(n), decoded.data);
    Require(d == -1 || (d >= 0 && static_cast<std::size_t>(d) <= n), "decoding writes at most the count");
    // Encoding writes at most two per input byte, and nothing that needs escaping.
    Guarded encoded(2 * n);
    std::int32_t const e = QueltoEncodeData(data, static_cast<std::uint32_t>(n), encoded.data);
    Require(e >= static_cast<std::int32_t>(n) && static_cast<std::size_t>(e) <= 2 * n, "encoding writes n to 2n");
    for (std::int32_t i = 0; i < e; ++i) {
        std::uint8_t const b = encoded.data[i];
        Require(b >= 0x20 && (b < 0xA0 || b == 0xDC), "the encoded body holds no control or upper byte");
    }
    if (e <= 255) {
        Guarded back(static_cast<std::size_t>(e));
        std::int32_t const r = QueltoDecodeData(encoded.data, static_cast<std::uint32_t>(e), back.data);
        Require(r == static_cast<std::int32_t>(n) && std::memcmp(back.data, data, n) == 0,
                "decoding what was encoded gives it back");
    }
    // Only the low 8 bits of the count are used.
    Require(QueltoDecodeData(data, 256, nullptr) == 0, "a count of 256 is 0");
    return 0;
}
