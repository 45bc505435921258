// Collecting the adapter's output until a marker text has arrived and the
// line has gone quiet.
#pragma once

#include <cstdint>
#include <span>

#include "records/link_context.h"

namespace quelto {

// The socket wait of every read of the adapter procedures, and each of their
// fixed pauses.
constexpr std::uint32_t kAdapterWaitMs = 250;
// The window of a wait runs on the low 30 bits of the tick count.
constexpr std::uint32_t kAdapterTickMask = 0x3FFFFFFF;

struct AwaitOutcome {
    bool seen = false;         // a marker arrived
    bool quiet = false;        // it ended with a quiet read (else: broken off)
    std::uint32_t length = 0;  // bytes of text in the buffer
};

// Reads into buffer (emptied first) until a marker has arrived or windowMs
// has passed, then on until a read brings nothing (each read waits
// kAdapterWaitMs) or the buffer is full; pauses kAdapterWaitMs after every
// read. Each search starts backStep bytes before the new bytes, so that a
// marker split over two reads is found. At most buffer.size() - 1 bytes are
// held; the text stays zero-terminated inside the buffer.
AwaitOutcome AwaitText(LinkContext &c, std::span<char> buffer, std::span<char const *const> markers,
                       std::int32_t backStep, std::uint32_t windowMs);

}  // namespace quelto
