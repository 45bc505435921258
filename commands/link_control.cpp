// Acknowledgements, poll, bell and the caller-built debug frame.
#include <cstring>

#include "commands/reply_data.h"
#include "include/quelto.h"
#include "link/raw_io.h"
#include "link/serial_link.h"
#include "link/tick_timer.h"
#include "protocol/command_table.h"
#include "protocol/reply_recognizer.h"
#include "protocol/status.h"
#include "protocol/transaction.h"

namespace quelto {
namespace {
constexpr std::uint32_t kAcknowledgePauseMs = 75;
constexpr std::size_t kPollDataRoom = 252;
constexpr std::uint8_t kMaxDebugBody = 250;

void Acknowledge(LinkContext &c, std::uint8_t byte) {
    WaitTurnaround(c);
    LinkWriteAll(c, &byte, 1);  // the outcome is not looked at
    PauseMs(kAcknowledgePauseMs);
}
}  // namespace
}  // namespace quelto

using namespace quelto;

extern "C" {

void QUELTO_CALL Quelto_ACK(QueltoHandle handle, uint32_t) { Acknowledge(*Context(handle), kAck); }

void QUELTO_CALL Quelto_NAK(QueltoHandle handle, uint32_t) { Acknowledge(*Context(handle), kNak); }

uint16_t QUELTO_CALL Quelto_BELL(QueltoHandle handle, uint32_t address) {
    return Transact(*Context(handle), address, kBel, nullptr, 0);
}

uint16_t QUELTO_CALL Quelto_POLL(QueltoHandle handle, uint32_t address, uint8_t *data, uint8_t *length) {
    LinkContext &c = *Context(handle);
    std::uint8_t const r = Transact(c, address, kStx, nullptr, 0);
    *length = 0;
    if (r != kReplyReceived) return r;
    if (c.replyLength == 1 && c.reply[0] == kEot) return kNothingToSend;
    if (c.replyLength > 4 && c.reply[0] == kStx) {
        return DeliverDecoded(ReplyData(c, 1), data, length, kPollDataRoom);
    }
    return kBadReply;
}

uint16_t QUELTO_CALL Quelto_DBG(QueltoHandle handle, uint32_t address, uint8_t *body, uint8_t *length) {
    LinkContext &c = *Context(handle);
    if (*length > kMaxDebugBody) return kDataTooLong;
    std::uint8_t frame[1 + kMaxDebugBody + kFrameTrailer];
    frame[0] = kEsc;
    if (*length != 0) std::memcpy(frame + 1, body, *length);
    std::uint8_t const r = TransactPrebuilt(c, address, frame, static_cast<std::uint8_t>(*length + 1));
    *length = 0;
    if (r != kReplyReceived) return r;
    if (c.replyLength < 4) return AckNakStatus(c, r);
    return DeliverData(ReplyData(c, 1), body, length);
}

}  // extern "C"
