// The one builder of escape requests: ESC, the command and its data, in a
// buffer that always has the room the exchange needs behind the frame (the
// two checksum characters and the address byte).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "protocol/command_table.h"
#include "protocol/status.h"
#include "records/link_context.h"

namespace quelto {

class RequestFrame {
public:
    // ESC and the command character.
    explicit RequestFrame(std::uint8_t command);
    // ESC alone: the caller's bytes make the rest of a debug frame.
    static RequestFrame Free() { return RequestFrame(); }

    // Appends bytes as they are; false (nothing appended) when count passes
    // the limit or the frame.
    bool AppendRaw(std::uint8_t const *data, std::uint32_t count, std::uint32_t limit);
    // Appends data escaped; false (nothing appended) when the escaped form
    // would make the payload pass kMaxPayload. Measured before it is written.
    bool AppendEscaped(std::uint8_t const *data, std::size_t count);

    std::uint8_t Length() const { return static_cast<std::uint8_t>(length_); }
    std::span<std::uint8_t> Buffer() { return bytes_; }

    // Runs the exchange: for the command, or for a free frame as the caller built it.
    StatusCode Transact(LinkContext &c, std::uint32_t address);
    StatusCode TransactFree(LinkContext &c, std::uint32_t address);

private:
    RequestFrame();
    std::uint8_t command_ = 0;
    std::uint16_t length_ = 1;
    std::uint8_t bytes_[kMaxFrameLength + kFrameTrailer];
};

}  // namespace quelto
