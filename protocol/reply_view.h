// A read-only view of a completed reply: a lone byte, or a frame STX, body,
// two checksum characters, ETX. Positions past the reply read as absent
// rather than as whatever an earlier reply left in the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "protocol/command_table.h"
#include "records/exchange_record.h"

namespace quelto {

class ReplyView {
public:
    explicit ReplyView(ExchangeRecord const &r) : r_(r) {}

    std::size_t Length() const { return r_.replyLength; }
    // The byte at a position, or -1 past the reply.
    int At(std::size_t position) const { return position < Length() ? r_.reply[position] : -1; }
    // A reply of one byte, that byte.
    bool IsLone(std::uint8_t b) const { return Length() == 1 && r_.reply[0] == b; }
    bool IsFrame() const { return Length() > 1 && r_.reply[0] == kStx; }
    // An escape reply: ESC in position 1, the echoed command in 2, the first
    // byte after it (a flag in the flag replies) in 3.
    int Echo() const { return At(2); }
    int Flag() const { return At(3); }
    // The frame's bytes from a position up to the checksum characters; empty
    // when the frame ends before.
    std::span<std::uint8_t const> DataFrom(std::size_t first) const {
        std::size_t const L = Length();
        if (L < first + 3) return {};
        return {r_.reply + first, L - 3 - first};
    }
    // A frame's body: everything between STX and the checksum characters.
    std::span<std::uint8_t const> Body() const { return DataFrom(1); }

private:
    ExchangeRecord const &r_;
};

}  // namespace quelto
