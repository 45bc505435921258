// Collects a reply byte by byte and says when a complete, valid reply of the
// class that the outstanding command expects stands in the record.
#pragma once

#include <cstdint>

#include "protocol/status.h"
#include "records/exchange_record.h"

namespace quelto {

constexpr std::uint16_t kReplyRoom = sizeof(ExchangeRecord::reply);

std::uint8_t CurrentReplyClass(ExchangeRecord const &r);
// The checksum of a frame of length bytes (STX to ETX) holds; the whole body
// counts, also past 255 bytes.
bool FrameSumHolds(std::uint8_t const *frame, std::uint16_t length);
// 1 when a complete reply now stands in reply (replyLength bytes), else 0.
std::uint8_t RecognizeReplyByte(ExchangeRecord &r, std::uint8_t b);
// ACK 4, NAK 5, anything else 0x80; a status other than 1 passes unchanged.
StatusCode AckNakStatus(ExchangeRecord const &r, StatusCode status);
// A 7-byte frame with flag 0 gives 6, with flag 1 gives 7; else 0x80.
StatusCode FlagByteStatus(ExchangeRecord const &r, StatusCode status);

}  // namespace quelto
