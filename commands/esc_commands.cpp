// The escape command calls: one request, one reply, a result rule.
#include <cstring>

#include "commands/commands.h"
#include "commands/reply_data.h"
#include "link/tick_timer.h"
#include "protocol/command_table.h"
#include "protocol/escaping.h"
#include "protocol/reply_recognizer.h"
#include "protocol/reply_view.h"
#include "protocol/request_frame.h"

namespace quelto {
namespace {

enum class Rule { AckNak, Flag };

// A command that sends data as it is and maps its reply by a rule.
struct RawCommand {
    char letter;
    std::uint32_t limit;  // data bytes
    Rule rule;
};

// The limits count raw data bytes only, without ESC and the letter; a limit of 0 makes a command
// that carries no data.
constexpr RawCommand kEscA{'A', 0, Rule::AckNak};
constexpr RawCommand kEscH{'H', 0, Rule::AckNak};
constexpr RawCommand kEscN{'N', 1, Rule::AckNak};
constexpr RawCommand kEscB{'B', 249, Rule::Flag};
constexpr RawCommand kEscC{'C', 249, Rule::Flag};
constexpr RawCommand kEscV{'V', 249, Rule::Flag};
constexpr RawCommand kEscE{'E', 250, Rule::Flag};
constexpr RawCommand kEscO{'O', 250, Rule::Flag};
constexpr RawCommand kEscX{'X', 250, Rule::Flag};
constexpr RawCommand kEscK{'K', 1, Rule::Flag};
// The limit is also the exact size here: EscM passes it as the count.
constexpr RawCommand kEscM{'M', 14, Rule::Flag};

// Tested against the decoded size, so the escaped form in the reply may be longer than this.
constexpr std::size_t kEsc9Room = 250;
constexpr std::uint32_t kEscJLimit = 250;
constexpr std::uint32_t kEscPLimit = 8;
// Comes on top of the 75 ms that SendAck already waits, so a status frame answered by ESC P costs
// 107 ms of pause in all.
constexpr std::uint32_t kEscPAcknowledgePauseMs = 32;

// status may be any result of Transact, not just kReplyReceived; the rule functions get it
// together with the exchange record.
StatusCode Apply(Rule rule, ExchangeRecord const &r, StatusCode status) {
    return rule == Rule::AckNak ? AckNakStatus(r, status) : FlagByteStatus(r, status);
}

// Shared path of the commands in the table: append, exchange, map. Data over the limit returns
// kDataTooLong before anything is sent. EscA and EscH pass a null data with count 0.
StatusCode RunRaw(LinkContext &c, std::uint32_t address, RawCommand const &command, std::uint8_t const *data,
                  std::uint32_t count) {
    RequestFrame frame(static_cast<std::uint8_t>(command.letter));
    if (!frame.AppendRaw(data, count, command.limit)) return kDataTooLong;
    // The order in which the arguments are evaluated does not matter: Apply takes the exchange
    // record by reference, so it reads what Transact has left there.
    return Apply(command.rule, c.exchange, frame.Transact(c, address));
}

// Sends the low byte only: 0x141 goes out as 0x41.
StatusCode RunValue(LinkContext &c, std::uint32_t address, RawCommand const &command, std::uint32_t value) {
    std::uint8_t const byte = static_cast<std::uint8_t>(value);
    return RunRaw(c, address, command, &byte, 1);
}

// ESC D, I and R: the reply data after the echo, unchanged.
StatusCode RunRead(LinkContext &c, std::uint32_t address, char letter, std::uint8_t *data, std::uint8_t *length) {
    RequestFrame frame(static_cast<std::uint8_t>(letter));
    // The status is held while *length is cleared, so a failed exchange also leaves the caller
    // with length 0.
    StatusCode const r = frame.Transact(c, address);
    *length = 0;
    if (r != kReplyReceived) return r;
    // Position 3 is the first byte after the echo. With no room argument DeliverData allows the
    // full 255 bytes, so data needs that much space.
    return DeliverData(ReplyView(c.exchange).DataFrom(3), data, length);
}

}  // namespace

StatusCode Esc0(LinkContext &c, std::uint32_t address, std::uint8_t const *data, std::uint32_t count) {
    RequestFrame frame('0');
    if (!frame.AppendEscaped(data, static_cast<std::uint8_t>(count))) return kDataTooLong;
    return AckNakStatus(c.exchange, frame.Transact(c, address));
}

StatusCode Esc5(LinkContext &c, std::uint32_t address, std::uint32_t value) {
    RequestFrame frame('5');
    std::uint8_t const byte = static_cast<std::uint8_t>(value);
    // One byte against a limit of one fits, so the result is not tested.
    frame.AppendRaw(&byte, 1, 1);
    StatusCode const r = frame.Transact(c, address);
    if (r != kReplyReceived) return r;
    ReplyView const reply(c.exchange);
    // The flag is judged only in a reply longer than one byte that echoes '5' or 'B'; whatever
    // else arrives counts as received, with no verdict on it.
    if (reply.Length() > 1 && (reply.Echo() == '5' || reply.Echo() == 'B')) {
        return FlagByteStatus(c.exchange, r);
    }
    return kReplyReceived;
}

StatusCode Esc9(LinkContext &c, std::uint32_t address, std::uint8_t *data, std::uint8_t *length) {
    RequestFrame frame('9');
    // *length must be read here, as the request's size, before it is cleared for the reply.
    if (!frame.AppendEscaped(data, *length)) return kDataTooLong;
    StatusCode const r = frame.Transact(c, address);
    *length = 0;
    if (r != kReplyReceived) return r;
    // Without ESC in position 1 the data begins one byte later; a frame too
    // short for that byte holds no data at all.
    ReplyView const reply(c.exchange);
    std::size_t const first = reply.At(1) == kEsc ? 3 : 4;
    // first + 3 makes the shortest accepted reply 6 bytes when ESC is at position 1, and 7
    // otherwise.
    if (reply.Length() < first + 3) return kBadReply;
    return DeliverDecoded(reply.DataFrom(first), data, length, kEsc9Room);
}

StatusCode EscA(LinkContext &c, std::uint32_t address) { return RunRaw(c, address, kEscA, nullptr, 0); }

StatusCode EscB(LinkContext &c, std::uint32_t address, std::uint8_t const *data, std::uint32_t count) {
    return RunRaw(c, address, kEscB, data, static_cast<std::uint16_t>(count));
}

StatusCode EscC(LinkContext &c, std::uint32_t address, std::uint8_t const *data, std::uint32_t count) {
    return RunRaw(c, address, kEscC, data, static_cast<std::uint16_t>(count));
}

StatusCode EscD(LinkContext &c, std::uint32_t address, std::uint8_t *data, std::uint8_t *length) {
    return RunRead(c, address, 'D', data, length);
}

StatusCode EscE(LinkContext &c, std::uint32_t address, std::uint8_t const *data, std::uint32_t count) {
    return RunRaw(c, address, kEscE, data, static_cast<std::uint16_t>(count));
}

StatusCode EscG(LinkContext &c, std::uint32_t address, std::uint8_t *data, std::uint8_t *length) {
    RequestFrame frame('G');
    StatusCode const r = frame.Transact(c, address);
    *length = 0;
    if (r != kReplyReceived) return r;
    ReplyView const reply(c.exchange);
    std::size_t const L = reply.Length();
    // The size is checked before any byte is copied; only these three lengths pass.
    if (L != 12 && L != 15 && L != 18) return kBadReply;
    return DeliverData(reply.DataFrom(3), data, length, 12);
}

StatusCode EscH(LinkContext &c, std::uint32_t address) { return RunRaw(c, address, kEscH, nullptr, 0); }

StatusCode EscI(LinkContext &c, std::uint32_t address, std::uint8_t *data, std::uint8_t *length) {
    StatusCode const r = RunRead(c, address, 'I', data, length);
    // *length is tested before data[0], which holds a reply byte only if something was delivered.
    if (r == kReplyReceived && *length > 0 && data[0] == 0x01) {
        *length = 0;  // the bytes stay in the caller's area
        return kSpecialI;
    }
    return r;
}

StatusCode EscJ(LinkContext &c, std::uint32_t address, std::uint8_t *data, std::uint8_t *length) {
    RequestFrame frame('J');
    if (!frame.AppendRaw(data, *length, kEscJLimit)) return kDataTooLong;
    StatusCode const r = frame.Transact(c, address);
    *length = 0;
    if (r != kReplyReceived) return r;
    ReplyView const reply(c.exchange);
    // Flags 0 and 2 bring data from position 4 on, and keep separate statuses so the caller can
    // tell them apart. Flag 1 delivers no data and is valid only in a reply of exactly 7 bytes.
    switch (reply.Flag()) {
        case 0:
            if (DeliverData(reply.DataFrom(4), data, length) != kReplyReceived) return kBadReply;
            return kFlag0;
        case 1: return reply.Length() == 7 ? kFlag1 : kBadReply;
        case 2:
            if (DeliverData(reply.DataFrom(4), data, length) != kReplyReceived) return kBadReply;
            return kFlag2;
        default: return kBadReply;
    }
}

StatusCode EscK(LinkContext &c, std::uint32_t address, std::uint32_t value) {
    return RunValue(c, address, kEscK, value);
}

StatusCode EscM(LinkContext &c, std::uint32_t address, std::uint8_t const *block) {
    return RunRaw(c, address, kEscM, block, kEscM.limit);
}

StatusCode EscN(LinkContext &c, std::uint32_t address, std::uint32_t value) {
    return RunValue(c, address, kEscN, value);
}

StatusCode EscO(LinkContext &c, std::uint32_t address, std::uint8_t const *data, std::uint32_t count) {
    return RunRaw(c, address, kEscO, data, static_cast<std::uint16_t>(count));
}

StatusCode EscP(LinkContext &c, std::uint32_t address, std::uint8_t const *data, std::uint32_t count) {
    RequestFrame frame('P');
    if (!frame.AppendRaw(data, static_cast<std::uint16_t>(count), kEscPLimit)) return kDataTooLong;
    StatusCode const r = frame.Transact(c, address);
    if (r != kReplyReceived) return r;
    ReplyView const reply(c.exchange);
    // A single byte is judged as ACK or NAK and is not acknowledged in turn; neither is a reply of
    // a wrong length, which ends as kBadReply.
    if (reply.Length() == 1) return AckNakStatus(c.exchange, r);
    if (reply.Length() != 7) return kBadReply;
    // The terminal's status frame is acknowledged; both answers then read the same.
    bool const accepted = reply.Flag() == 0;
    SendAck(c);
    PauseMs(kEscPAcknowledgePauseMs);
    return accepted ? kAcknowledged : kRefused;
}

StatusCode EscR(LinkContext &c, std::uint32_t address, std::uint8_t *data, std::uint8_t *length) {
    return RunRead(c, address, 'R', data, length);
}

StatusCode EscT(LinkContext &c, std::uint32_t address, std::uint8_t *data, std::uint32_t count,
                std::uint32_t direction) {
    RequestFrame frame('T');
    if (static_cast<std::uint16_t>(direction) != 0) {
        if (!frame.AppendEscaped(data, static_cast<std::uint8_t>(count))) return kDataTooLong;
        return FlagByteStatus(c.exchange, frame.Transact(c, address));
    }
    StatusCode const r = frame.Transact(c, address);
    if (r != kReplyReceived) return r;
    // The read must bring exactly the count asked for.
    std::uint16_t const wanted = static_cast<std::uint16_t>(count);
    // Decoding yields at most one byte per input byte, so a buffer of the reply's size is enough;
    // data stays untouched until the count is known to match.
    std::uint8_t decoded[sizeof c.exchange.reply];
    std::int32_t const got = DecodeBytes(ReplyView(c.exchange).DataFrom(3), decoded);
    // Also catches a malformed escape: got is then -1, which wanted, 0 to 65535, never equals.
    // Asking for 10 and decoding 9 gives kBadReply with nothing copied.
    if (got != wanted) return kBadReply;
    // With a count of 0 there is nothing to copy, and data is not used at all.
    if (wanted != 0) std::memcpy(data, decoded, wanted);
    return kReplyReceived;
}

StatusCode EscV(LinkContext &c, std::uint32_t address, std::uint8_t const *data, std::uint32_t count) {
    return RunRaw(c, address, kEscV, data, static_cast<std::uint16_t>(count));
}

StatusCode EscX(LinkContext &c, std::uint32_t address, std::uint8_t const *data, std::uint32_t count) {
    return RunRaw(c, address, kEscX, data, static_cast<std::uint16_t>(count));
}

}  // namespace quelto
