// Building an escape command's request: ESC, the letter and its data, in a
// work area with room for the three bytes the exchange appends.
#pragma once

#include <cstdint>

#include "link/link_context.h"
#include "protocol/transaction.h"

namespace quelto {

// Payload (ESC, letter, escaped data) of at most this many bytes; raw data
// has a limit of its own per command.
constexpr std::uint32_t kMaxPayload = 250;

class EscRequest {
public:
    explicit EscRequest(char letter);
    // Appends bytes as they are; false (nothing appended) past the limit on data bytes.
    bool AddRaw(std::uint8_t const *data, std::uint32_t count, std::uint32_t limit);
    // Appends bytes escaped; false when the escaped form passes the payload limit.
    bool AddEscaped(std::uint8_t const *data, std::uint8_t count);
    // Runs the exchange for the letter.
    std::uint8_t Transact(LinkContext &c, std::uint32_t address);

private:
    std::uint8_t letter_;
    std::uint16_t length_;
    // Encoding writes up to 510 bytes before the limit is tested.
    std::uint8_t frame_[2 + 510 + kFrameTrailer];
};

}  // namespace quelto
