#include "protocol/transaction.h"

#include <cstdio>

#include "link/tick_timer.h"
#include "link/transport.h"
#include "platform/os.h"
#include "protocol/command_table.h"
#include "protocol/exchange_trace.h"
#include "protocol/reply_recognizer.h"
#include "protocol/status.h"
#include "trace/failure.h"
#include "trace/trace.h"

namespace quelto {

namespace {
constexpr std::uint32_t kReadPiece = 384;
// Where each piece of a reply waits the link's wait afresh (TCP), a peer that
// keeps sending noise would hold the exchange for ever. No reply takes longer
// than one wait, the longest time a terminal may take to start answering
// (12000 ms, at 300 bit/s) and the longest frame (512 bytes) at 300 bit/s
// with the longest character a setup allows, 12 bits (start, 8 data, parity,
// 2 stop: 20480 ms): beyond that much time, or four such frames of input,
// nothing is waited for.
constexpr std::uint32_t kPieceReplyBoundMs = 12000 + 20480;
constexpr std::uint32_t kPieceReplyBoundBytes = 4 * 512;

std::uint32_t SaturatingAdd(std::uint32_t a, std::uint32_t b) { return a > 0xFFFFFFFFu - b ? 0xFFFFFFFFu : a + b; }

// Feeds received bytes to the recognizer; true at the first completion
// (any bytes after it are dropped).
bool Feed(LinkContext &c, std::uint8_t const *bytes, std::int32_t count) {
    ExchangeRecord &r = c.exchange;
    bool const tracing = TraceOn();
    if (tracing) TraceInput(c, bytes, count);
    for (std::int32_t i = 0; i < count; ++i) {
        std::uint16_t const before = r.replyLength;
        if (RecognizeReplyByte(r, bytes[i])) return true;
        // An ETX that emptied the record ended a frame that was not taken.
        if (tracing && bytes[i] == kEtx && before > 0 && r.replyLength == 0) TraceDiscardedFrame(c, before + 1);
    }
    return false;
}

// The request goes out as the prefix and the frame's n bytes, cut in two
// where the link says, with the input cleared between the parts.
StatusCode SendRequest(LinkContext &c, Transport const &t, std::uint8_t const *frame, std::uint32_t n) {
    ExchangeRecord const &r = c.exchange;
    std::uint32_t const prefix = r.requestLength;
    std::uint32_t const total = prefix + n;
    std::uint32_t const cut = t.split == RequestSplit::BeforeLastByte ? total - 1 : prefix;
    // The parts in order: prefix bytes, then frame bytes, each part written by the call it fits in.
    auto const write = [&](std::uint32_t from, std::uint32_t to) {
        if (from < prefix) {
            std::uint32_t const end = to < prefix ? to : prefix;
            if (t.writeAll(c, r.requestPrefix + from, end - from, std::nullopt) <
                static_cast<std::int32_t>(end - from)) {
                return false;
            }
            from = end;
        }
        if (from < to) {
            std::uint32_t const count = to - from;
            if (t.writeAll(c, frame + (from - prefix), count, std::nullopt) < static_cast<std::int32_t>(count)) {
                return false;
            }
        }
        return true;
    };
    if (!write(0, cut)) {
        TraceEvent(&c, "link", "short write of the request: nothing more is sent (0x82)");
        return kNoReply;
    }
    if (cut < total) {
        t.clearInput(c);
        if (!write(cut, total)) {
            TraceEvent(&c, "link", "short write of the request's last part (0x82)");
            return kNoReply;
        }
    }
    return kReplyReceived;
}

// A failure of the exchange under way, named by its command and terminal:
// "ESC B to terminal 9". Only a failure pays for the naming.
struct Request {
    std::uint8_t const *frame;
    std::uint32_t n;
};
void NoteExchangeFailure(LinkContext &c, Request const &q, FailedStep step, std::uint32_t osError,
                         std::uint32_t detail) {
    ExchangeRecord const &r = c.exchange;
    std::uint8_t command = r.lastCommand;
    std::uint8_t address = r.requestLength == 2 ? r.requestPrefix[1] : 0;
    if (q.n >= 5) {
        command = r.lastCommand == 0x80 ? 0x80 : q.frame[1];
        address = q.frame[q.n - 1];
    }
    char name[24];
    CommandName(command, name, sizeof name);
    NoteFailure(c, step, osError, detail, "%s to terminal %u", name, (address + 128u) & 0xFFu);
}

StatusCode AwaitReply(LinkContext &c, Transport const &t, std::uint32_t wait, Request const &q) {
    TickTimer timer(wait);
    TickTimer whole(SaturatingAdd(wait, kPieceReplyBoundMs));
    std::uint32_t received = 0;
    std::uint8_t buffer[kReadPiece];
    for (;;) {
        std::int32_t const got = t.readUntil(c, buffer, sizeof buffer, timer);
        if (got == kReadTimedOut) {
            NoteExchangeFailure(c, q, FailedStep::NoReply, 0, wait);
            return kNoReply;
        }
        if (got < 0) {
            // An error, or the adapter closed the connection: nothing more will come.
            if (got == kReadClosed) {
                NoteExchangeFailure(c, q, FailedStep::PeerClosed, 0, 0);
            } else {
                NoteExchangeFailure(c, q, FailedStep::SocketFailed, c.socketError, c.connected ? 0 : 1);
            }
            return kSocketFailure;
        }
        if (Feed(c, buffer, got)) return kReplyReceived;
        if (!t.waitPerPiece) {
            if (timer.Expired()) {
                NoteExchangeFailure(c, q, FailedStep::NoReply, 0, wait);
                return kNoReply;
            }
            continue;
        }
        received += static_cast<std::uint32_t>(got);
        if (received >= kPieceReplyBoundBytes || whole.Expired()) {
            TraceEvent(&c, "reply", "input goes on without a reply: %u bytes in %u ms, given up", received,
                       whole.Elapsed());
            NoteExchangeFailure(c, q, FailedStep::NoReply, 0, whole.Elapsed());
            return kNoReply;
        }
        // The next piece waits afresh, but not past the whole wait's end.
        std::uint32_t const wholeLeft = whole.Span() - whole.Elapsed();
        timer = TickTimer(wholeLeft < wait ? wholeLeft : wait);
    }
}

StatusCode Exchange(LinkContext &c, std::uint8_t const *frame, std::uint32_t n) {
    ++c.exchangesRun;
    Transport const &t = TransportOf(c);
    Request const q{frame, n};
    if (!t.usable(c)) {
        NoteExchangeFailure(c, q, FailedStep::NoSocketLink, 0, 0);
        return kSocketFailure;
    }
    std::uint32_t const wait = t.replyWaitMs(c);
    bool const tracing = TraceOn();
    if (tracing) TraceWaits(c, t.name, TurnaroundMs(c), wait, t.waitPerPiece);
    t.clearInput(c);
    WaitTurnaround(c);
    StatusCode status = SendRequest(c, t, frame, n);
    if (tracing) TraceRequest(c, frame, n);
    std::uint64_t const sentAt = tracing ? os::MonotonicNs() : 0;
    if (status == kReplyReceived) {
        status = AwaitReply(c, t, wait, q);
    } else {
        NoteExchangeFailure(c, q, FailedStep::WriteRequest, 0, c.connected ? 0 : 1);
    }
    if (tracing) TraceOutcome(c, status, static_cast<std::uint32_t>((os::MonotonicNs() - sentAt) / 1000000u));
    return status;
}

void PrepareEscapeRequest(ExchangeRecord &r, std::uint8_t *frame, std::uint8_t frameLength, std::uint8_t a) {
    r.requestPrefix[0] = kStx;
    r.requestLength = 1;
    AppendChecksum(frame, frameLength, a);
}
}  // namespace

StatusCode Transact(LinkContext &c, std::uint32_t address, std::uint8_t command, std::span<std::uint8_t> buffer,
                    std::uint8_t frameLength) {
    ExchangeRecord &r = c.exchange;
    r.replyLength = 0;
    if (command >= 0x80) return kBadReply;
    std::uint8_t const a = AddressByte(address);
    std::uint8_t const form = RequestForm(command);
    if (form == kFormNone) return kBadReply;
    std::uint32_t n = 0;
    if (form == kFormEscape) {
        if (frameLength > kMaxFrameLength || buffer.size() < frameLength + kFrameTrailer) return kBadReply;
        PrepareEscapeRequest(r, buffer.data(), frameLength, a);
        n = frameLength + kFrameTrailer;
        if (ReplyClass(command) == kClassFollower) {
            // Judged by the class of the command before it ('L' or 'U').
            r.replyStage = command;
        } else {
            r.lastCommand = command;
            r.replyStage = 0;
        }
    } else {
        r.requestPrefix[0] = command;
        r.requestPrefix[1] = a;
        r.requestLength = 2;
        r.lastCommand = command;
        r.replyStage = 0;
    }
    return Exchange(c, buffer.data(), n);
}

StatusCode TransactPrebuilt(LinkContext &c, std::uint32_t address, std::span<std::uint8_t> buffer,
                            std::uint8_t frameLength) {
    if (frameLength < 2 || frameLength > kMaxFrameLength || buffer.size() < frameLength + kFrameTrailer ||
        buffer[0] != kEsc) {
        return kBadReply;
    }
    ExchangeRecord &r = c.exchange;
    r.replyLength = 0;
    PrepareEscapeRequest(r, buffer.data(), frameLength, AddressByte(address));
    r.lastCommand = 0x80;
    r.replyStage = 0;
    return Exchange(c, buffer.data(), frameLength + kFrameTrailer);
}

}  // namespace quelto
