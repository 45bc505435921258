// StatusCode: the unsigned 8-bit result of every protocol call, under the
// values the public header gives callers.
#pragma once

#include <cstdint>

#include "include/quelto.h"

namespace quelto {

enum StatusCode : std::uint8_t {
    kReplyReceived = QUELTO_REPLY_RECEIVED,
    kNothingToSend = QUELTO_NOTHING_TO_SEND,
    kEndOfUpload = QUELTO_END_OF_UPLOAD,
    kAcknowledged = QUELTO_ACKNOWLEDGED,
    kRefused = QUELTO_REFUSED,
    kFlag0 = QUELTO_FLAG_0,
    kFlag1 = QUELTO_FLAG_1,
    kFlag2 = QUELTO_FLAG_2,
    kSpecialI = QUELTO_SPECIAL_I,
    kBadReply = QUELTO_BAD_REPLY,
    kDataTooLong = QUELTO_DATA_TOO_LONG,
    kNoReply = QUELTO_NO_REPLY,
    kSocketFailure = QUELTO_SOCKET_ERROR,
};

}  // namespace quelto
