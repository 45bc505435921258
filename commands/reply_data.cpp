/*
 * Moves reply data into the caller's area, all or nothing: escaped data is decoded into a local
 * buffer first, then takes the same size check and copy as plain data.
 */
#include "commands/reply_data.h"

#include <cstring>

#include "protocol/escaping.h"
#include "records/exchange_record.h"

namespace quelto {

StatusCode DeliverData(std::span<std::uint8_t const> data, std::uint8_t *out, std::uint8_t *length, std::size_t room) {
    // A refusal leaves *length alone; callers set it to 0 beforehand.
    if (data.size() > room || data.size() > 0xFF) return kBadReply;
    if (!data.empty()) std::memcpy(out, data.data(), data.size());
    *length = static_cast<std::uint8_t>(data.size());
    return kReplyReceived;
}

StatusCode DeliverDecoded(std::span<std::uint8_t const> data, std::uint8_t *out, std::uint8_t *length,
                          std::size_t room) {
    std::uint8_t decoded[sizeof(ExchangeRecord::reply)];
    std::int32_t const n = DecodeBytes(data, decoded);
    if (n < 0) return kBadReply;
    return DeliverData({decoded, static_cast<std::size_t>(n)}, out, length, room);
}

}  // namespace quelto
