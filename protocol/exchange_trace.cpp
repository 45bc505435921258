#include "protocol/exchange_trace.h"

#include <cstdio>
#include <span>

#include "protocol/command_table.h"
#include "protocol/escaping.h"
#include "protocol/reply_recognizer.h"
#include "protocol/reply_view.h"
#include "protocol/status.h"
#include "trace/trace.h"

namespace quelto {

void TraceRequest(LinkContext const &c, std::uint8_t const *frame, std::uint32_t n) {
    ExchangeRecord const &r = c.exchange;
    std::uint8_t bytes[2 + 512];
    std::uint32_t count = 0;
    for (std::uint32_t i = 0; i < r.requestLength && count < sizeof bytes; ++i) bytes[count++] = r.requestPrefix[i];
    for (std::uint32_t i = 0; i < n && count < sizeof bytes; ++i) bytes[count++] = frame[i];
    char name[32];
    char meaning[160];
    if (n == 0) {
        CommandName(r.lastCommand, name, sizeof name);
        std::snprintf(meaning, sizeof meaning, "request %s, address %u", name, (r.requestPrefix[1] + 128u) & 0xFFu);
    } else {
        // ESC, the command, its data, C1, C2 and the address byte.
        std::uint8_t const command = r.replyStage == 'Y' || r.replyStage == 'Z' ? r.replyStage : r.lastCommand;
        CommandName(command == 0x80 ? 0x80 : frame[1], name, sizeof name);
        std::span<std::uint8_t const> const data{frame + (command == 0x80 ? 1 : 2), n - (command == 0x80 ? 4u : 5u)};
        std::int32_t const plain = DecodedLength(data);
        char decoded[48] = "";
        if (plain >= 0 && static_cast<std::size_t>(plain) != data.size()) {
            std::snprintf(decoded, sizeof decoded, " (%d unescaped)", plain);
        }
        std::snprintf(meaning, sizeof meaning, "request %s, address %u, %zu data bytes%s", name,
                      (frame[n - 1] + 128u) & 0xFFu, data.size(), decoded);
    }
    TraceBytes(&c, TraceDirection::Out, bytes, count, meaning);
}

void TraceWaits(LinkContext const &c, char const *link, std::uint32_t turnaroundMs, std::uint32_t replyMs,
                bool perPiece) {
    TraceEvent(&c, "wait", "%s: turnaround %u ms, reply wait %u ms%s, reply class 0x%02x", link, turnaroundMs, replyMs,
               perPiece ? " per piece" : " in all", CurrentReplyClass(c.exchange));
}

void TraceInput(LinkContext const &c, std::uint8_t const *bytes, std::int32_t count) {
    if (count > 0) TraceBytes(&c, TraceDirection::In, bytes, static_cast<std::size_t>(count), "received");
}

void TraceDiscardedFrame(LinkContext const &c, std::uint16_t L) {
    ExchangeRecord const &r = c.exchange;
    std::uint8_t const replyClass = CurrentReplyClass(r);
    char why[128];
    if (replyClass == kClassBell) {
        std::snprintf(why, sizeof why, "the bell is answered by STX ETX alone");
    } else if (L < 4) {
        std::snprintf(why, sizeof why, "too short for a checksum");
    } else if (!FrameSumHolds(r.reply, L)) {
        std::snprintf(why, sizeof why, "checksum wrong");
    } else if (L >= 3 && r.reply[2] != r.lastCommand && replyClass != kClassDebug && replyClass != kClassPoll &&
               replyClass != kClassUpload) {
        std::snprintf(why, sizeof why, "checksum ok, but the echo 0x%02x is not the command 0x%02x", r.reply[2],
                      r.lastCommand);
    } else {
        std::snprintf(why, sizeof why, "checksum ok, but length or flag does not fit class 0x%02x", replyClass);
    }
    char meaning[192];
    std::snprintf(meaning, sizeof meaning, "reply discarded: frame of %u bytes, class 0x%02x, %s", L, replyClass, why);
    TraceBytes(&c, TraceDirection::In, r.reply, L, meaning);
}

void TraceOutcome(LinkContext const &c, std::uint8_t status, std::uint32_t waitedMs) {
    ExchangeRecord const &r = c.exchange;
    if (status != kReplyReceived) {
        char const *what =
            status == kNoReply ? "no valid reply in time, or a short write" : "socket error or connection closed";
        TraceEvent(&c, "reply", "none after %u ms: %s (0x%02x)", waitedMs, what, status);
        return;
    }
    ReplyView const reply(r);
    char meaning[200];
    if (reply.Length() == 1) {
        char const *name = r.reply[0] == kAck   ? "ACK"
                           : r.reply[0] == kNak ? "NAK"
                           : r.reply[0] == kEot ? "EOT"
                                                : "byte";
        std::snprintf(meaning, sizeof meaning, "reply %s after %u ms, class 0x%02x (1)", name, waitedMs, r.replyStage);
    } else if (reply.Length() == 2) {
        std::snprintf(meaning, sizeof meaning, "reply empty frame after %u ms, class 0x%02x (1)", waitedMs,
                      r.replyStage);
    } else {
        std::span<std::uint8_t const> const body = reply.Body();
        std::int32_t const plain = DecodedLength(body);
        char flag[24] = "";
        if (reply.Length() == 7 && reply.Flag() >= 0 && reply.Flag() <= 2) {
            std::snprintf(flag, sizeof flag, ", flag %d", reply.Flag());
        }
        char echo[24] = "";
        if (reply.At(1) == kEsc && reply.Echo() >= 0x20 && reply.Echo() < 0x7F) {
            std::snprintf(echo, sizeof echo, ", echo '%c'", reply.Echo());
        }
        std::snprintf(meaning, sizeof meaning,
                      "reply frame of %zu bytes after %u ms, class 0x%02x%s%s, checksum ok, body %zu bytes (%d "
                      "unescaped) (1)",
                      reply.Length(), waitedMs, r.replyStage, echo, flag, body.size(), plain);
    }
    TraceBytes(&c, TraceDirection::In, r.reply, reply.Length(), meaning);
}

}  // namespace quelto
