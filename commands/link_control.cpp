// Acknowledgements, poll, bell and the caller-built debug frame.
#include "commands/commands.h"
#include "commands/reply_data.h"
#include "link/tick_timer.h"
#include "link/transport.h"
#include "protocol/command_table.h"
#include "protocol/reply_recognizer.h"
#include "protocol/reply_view.h"
#include "protocol/request_frame.h"
#include "protocol/transaction.h"

namespace quelto {
namespace {
constexpr std::uint32_t kAcknowledgePauseMs = 75;
constexpr std::size_t kPollDataRoom = 252;
constexpr std::uint8_t kMaxDebugBody = 250;

// The byte goes out on its own, not through Transact, so the turnaround wait is made here and no
// reply is read; the pause follows whether or not the write worked.
void Acknowledge(LinkContext &c, std::uint8_t byte) {
    WaitTurnaround(c);
    LinkWriteAll(c, &byte, 1, byte == kAck ? "ACK" : "NAK");  // the outcome is not looked at
    PauseMs(kAcknowledgePauseMs);
}
}  // namespace

void SendAck(LinkContext &c) { Acknowledge(c, kAck); }

void SendNak(LinkContext &c) { Acknowledge(c, kNak); }

StatusCode Bell(LinkContext &c, std::uint32_t address) { return Transact(c, address, kBel, {}, 0); }

StatusCode Poll(LinkContext &c, std::uint32_t address, std::uint8_t *data, std::uint8_t *length) {
    StatusCode const r = Transact(c, address, kStx, {}, 0);
    *length = 0;
    if (r != kReplyReceived) return r;
    ReplyView const reply(c.exchange);
    // A lone EOT means the terminal has no data, so it is sorted out before the frame test, past
    // which it would end as kBadReply.
    if (reply.IsLone(kEot)) return kNothingToSend;
    if (reply.IsFrame() && reply.Length() > 4) return DeliverDecoded(reply.Body(), data, length, kPollDataRoom);
    return kBadReply;
}

StatusCode DebugFrame(LinkContext &c, std::uint32_t address, std::uint8_t *body, std::uint8_t *length) {
    if (*length > kMaxDebugBody) return kDataTooLong;
    RequestFrame frame = RequestFrame::Free();
    // The size was tested above against the same limit, so the result is not looked at.
    frame.AppendRaw(body, *length, kMaxDebugBody);
    StatusCode const r = frame.TransactFree(c, address);
    *length = 0;
    if (r != kReplyReceived) return r;
    ReplyView const reply(c.exchange);
    // Replies under 4 bytes are judged as a bare ACK or NAK; longer ones hand back their body as
    // it came, not decoded.
    if (reply.Length() < 4) return AckNakStatus(c.exchange, r);
    return DeliverData(reply.Body(), body, length);
}

}  // namespace quelto
