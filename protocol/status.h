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

// What a status means, in words; null for a code that is none.
constexpr char const *StatusMeaning(std::uint32_t code) {
    switch (code) {
        case kReplyReceived: return "reply received";
        case kNothingToSend: return "nothing to send (EOT)";
        case kEndOfUpload: return "end of upload";
        case kAcknowledged: return "acknowledged (ACK)";
        case kRefused: return "refused (NAK)";
        case kFlag0: return "flag 0";
        case kFlag1: return "flag 1";
        case kFlag2: return "flag 2";
        case kSpecialI: return "special reply to ESC I (data begins with 01)";
        case kBadReply: return "bad request or unexpected reply";
        case kDataTooLong: return "data too long: nothing was sent";
        case kNoReply: return "no valid reply in time, or the request was not written whole";
        case kSocketFailure: return "socket error, or the adapter closed the connection";
        default: return nullptr;
    }
}

}  // namespace quelto
