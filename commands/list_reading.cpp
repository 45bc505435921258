// Reading a terminal's list item by item. A list comes in chunks, one per
// ESC D: a backslash at the end says more follow, one at the start marks a
// continuation.
#include <cstring>

#include "commands/commands.h"
#include "link/tick_timer.h"
#include "protocol/escaping.h"

namespace quelto {
namespace {
constexpr std::uint8_t kComma = 0x2C;
constexpr std::uint32_t kChunkPauseMs = 8;

// Fetches the next chunk and acknowledges it.
StatusCode FetchChunk(LinkContext &c, std::uint32_t address, FindContext &f, std::uint8_t &n) {
    StatusCode const r = EscD(c, address, f.chunk, &n);
    if (r != kReplyReceived) return r;
    SendAck(c);
    PauseMs(kChunkPauseMs);
    return r;
}

// Cuts the continuation marker (one or two backslashes) off the chunk's end.
void CutTrailingMarker(FindContext &f, std::uint8_t n) {
    std::uint16_t size = n;
    if (size > 0 && f.chunk[size - 1] == kBackslash) {
        --size;
        if (size > 0 && f.chunk[size - 1] == kBackslash) --size;
        f.moreChunks = 1;
    }
    f.size = size;
}

StatusCode TakeItem(FindContext &f, std::uint8_t *item, std::uint8_t *length) {
    std::uint8_t n = 0;
    while (f.position < f.size && f.chunk[f.position] != kComma) {
        item[n++] = f.chunk[f.position++];
    }
    *length = n;
    if (f.position < f.size) ++f.position;  // past the comma
    return kReplyReceived;
}
}  // namespace

StatusCode FindFirst(LinkContext &c, std::uint32_t address, FindContext &f, std::uint8_t *item, std::uint8_t *length) {
    std::memset(&f, 0, sizeof f);
    *length = 0;
    std::uint8_t n = 0;
    do {
        // A chunk that begins with the marker belongs to an earlier, unfinished reading.
        if (StatusCode const r = FetchChunk(c, address, f, n); r != kReplyReceived) return r;
    } while (n > 0 && f.chunk[0] == kBackslash);
    f.address = static_cast<std::uint8_t>(address);
    CutTrailingMarker(f, n);
    f.position = 0;
    return TakeItem(f, item, length);
}

StatusCode FindNext(LinkContext &c, std::uint32_t address, FindContext &f, std::uint8_t *item, std::uint8_t *length) {
    *length = 0;
    if (f.position < f.size) return TakeItem(f, item, length);
    if (f.moreChunks == 0) return kReplyReceived;  // the end of the list
    if (static_cast<std::uint8_t>(address) != f.address) return kBadReply;
    std::uint8_t n = 0;
    if (StatusCode const r = FetchChunk(c, address, f, n); r != kReplyReceived) return r;
    f.moreChunks = 0;
    CutTrailingMarker(f, n);
    f.position = 0;
    if (f.size > 0 && f.chunk[0] == kBackslash) {
        f.position = 1;
        if (f.size > 1 && f.chunk[1] == kBackslash) f.position = 2;
    }
    return TakeItem(f, item, length);
}

}  // namespace quelto
