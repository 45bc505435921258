#include "protocol/transaction.h"

#include "link/serial_link.h"
#include "link/tcp_link.h"
#include "link/tick_timer.h"
#include "protocol/command_table.h"
#include "protocol/reply_recognizer.h"
#include "protocol/status.h"

namespace quelto {

namespace {
constexpr std::uint32_t kReadPiece = 384;

// Feeds received bytes to the recognizer; true at the first completion
// (any bytes after it are dropped).
bool Feed(LinkContext &c, std::uint8_t const *bytes, std::int32_t count) {
    for (std::int32_t i = 0; i < count; ++i) {
        if (RecognizeReplyByte(c, bytes[i])) return true;
    }
    return false;
}

std::uint8_t ExchangeTcp(LinkContext &c, std::uint8_t const *frame, std::uint32_t n) {
    if (!SocketsAvailable(c)) return kSocketFailure;
    SocketDrain(c);
    WaitTurnaround(c);
    if (SocketSendAll(c, c.requestPrefix, c.requestLength) < c.requestLength) return kNoReply;
    if (n != 0) {
        SocketDrain(c);
        if (SocketSendAll(c, frame, n) < static_cast<std::int32_t>(n)) return kNoReply;
    }
    std::uint8_t buffer[kReadPiece];
    for (;;) {
        std::int32_t const got = SocketRecv(c, buffer, sizeof buffer);
        if (got == kSocketFailed) return kSocketFailure;
        if (got == kSocketTimedOut) return kNoReply;
        // Nothing received: the adapter closed the connection.
        if (got == 0) return kSocketFailure;
        if (Feed(c, buffer, got)) return kReplyReceived;
    }
}

bool WriteAll(LinkContext &c, std::uint8_t const *bytes, std::uint32_t count) {
    return SerialWriteAll(c, bytes, count) >= static_cast<std::int32_t>(count);
}

std::uint8_t ExchangeSerial(LinkContext &c, std::uint8_t const *frame, std::uint32_t n) {
    std::uint32_t const timeout = c.replyTimeoutOverride != 0 ? c.replyTimeoutOverride : DefaultSerialReplyTimeout(c);
    PurgeLine(c);
    WaitTurnaround(c);
    // The last byte goes out on its own after a purge, so the reply collection
    // starts with nothing but what answers the request.
    if (n == 0) {
        if (!WriteAll(c, c.requestPrefix, c.requestLength - 1u)) return kNoReply;
        PurgeLine(c);
        if (!WriteAll(c, c.requestPrefix + c.requestLength - 1, 1)) return kNoReply;
    } else {
        if (!WriteAll(c, c.requestPrefix, c.requestLength)) return kNoReply;
        if (!WriteAll(c, frame, n - 1)) return kNoReply;
        PurgeLine(c);
        if (!WriteAll(c, frame + n - 1, 1)) return kNoReply;
    }
    TickTimer timer(timeout);
    std::uint8_t buffer[kReadPiece];
    for (;;) {
        std::int32_t const got = SerialRead(c, buffer, sizeof buffer);
        if (Feed(c, buffer, got)) return kReplyReceived;
        std::uint32_t const left = timer.Remaining();
        if (left == 0) return kNoReply;
        if (got == 0) SerialWaitInput(c, left);
    }
}

std::uint8_t Exchange(LinkContext &c, std::uint8_t const *frame, std::uint32_t n) {
    return c.tcpMode ? ExchangeTcp(c, frame, n) : ExchangeSerial(c, frame, n);
}

void PrepareEscapeRequest(LinkContext &c, std::uint8_t *frame, std::uint8_t frameLength, std::uint8_t a) {
    c.requestPrefix[0] = kStx;
    c.requestLength = 1;
    AppendChecksum(frame, frameLength, a);
}
}  // namespace

std::uint8_t Transact(LinkContext &c, std::uint32_t address, std::uint8_t command, std::uint8_t *frame,
                      std::uint8_t frameLength) {
    c.replyLength = 0;
    if (command >= 0x80) return kBadReply;
    std::uint8_t const a = AddressByte(address);
    std::uint8_t const form = RequestForm(command);
    if (form == kFormNone) return kBadReply;
    std::uint32_t n = 0;
    if (form == kFormEscape) {
        if (frame == nullptr || frameLength > kMaxFrameLength) return kBadReply;
        PrepareEscapeRequest(c, frame, frameLength, a);
        n = frameLength + kFrameTrailer;
        if (ReplyClass(command) == kClassFollower) {
            // Judged by the class of the command before it ('L' or 'U').
            c.replyStage = command;
        } else {
            c.lastCommand = command;
            c.replyStage = 0;
        }
    } else {
        c.requestPrefix[0] = command;
        c.requestPrefix[1] = a;
        c.requestLength = 2;
        c.lastCommand = command;
        c.replyStage = 0;
    }
    return Exchange(c, frame, n);
}

std::uint8_t TransactPrebuilt(LinkContext &c, std::uint32_t address, std::uint8_t *frame, std::uint8_t frameLength) {
    if (frame == nullptr || frameLength < 2 || frame[0] != kEsc || frameLength > kMaxFrameLength) return kBadReply;
    c.replyLength = 0;
    PrepareEscapeRequest(c, frame, frameLength, AddressByte(address));
    c.lastCommand = 0x80;
    c.replyStage = 0;
    return Exchange(c, frame, frameLength + kFrameTrailer);
}

}  // namespace quelto
