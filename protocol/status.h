// StatusCode: the unsigned 8-bit result of every protocol call.
#pragma once

#include <cstdint>

namespace quelto {

enum StatusCode : std::uint8_t {
    kReplyReceived = 0x01,
    kNothingToSend = 0x02,
    kEndOfUpload = 0x03,
    kAcknowledged = 0x04,
    kRefused = 0x05,
    kFlag0 = 0x06,
    kFlag1 = 0x07,
    kFlag2 = 0x08,
    kSpecialI = 0x09,
    kBadReply = 0x80,
    kDataTooLong = 0x81,
    kNoReply = 0x82,
    kSocketFailure = 0x83,
};

}  // namespace quelto
