// The escaping calls of the C face, over the frames' own escaping.
#include "protocol/escaping.h"
#include "include/quelto.h"
#include "records/link_context.h"

using namespace quelto;

extern "C" {

// Null areas with a count that is not 0 are refused with -1.
int32_t QUELTO_CALL QueltoEncodeData(void const *input, uint32_t count, void *output) {
    // Only the low 8 bits of count are used: 300 encodes 44 bytes and 256 none. The output area
    // needs up to twice the masked count, 510 bytes at most.
    if (Missing(input, count & 0xFFu) || Missing(output, count & 0xFFu)) return -1;
    std::span<std::uint8_t const> const in{static_cast<std::uint8_t const *>(input), count & 0xFFu};
    return static_cast<int32_t>(EncodeBytes(in, static_cast<std::uint8_t *>(output)));
}

int32_t QUELTO_CALL QueltoDecodeData(void const *input, uint32_t count, void *output) {
    if (Missing(input, count & 0xFFu) || Missing(output, count & 0xFFu)) return -1;
    std::span<std::uint8_t const> const in{static_cast<std::uint8_t const *>(input), count & 0xFFu};
    return DecodeBytes(in, static_cast<std::uint8_t *>(output));
}

}  // extern "C"
