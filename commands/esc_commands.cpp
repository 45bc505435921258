// The escape command calls: one request, one reply, a result rule.
#include <cstring>

#include "commands/esc_request.h"
#include "commands/escaping.h"
#include "commands/reply_data.h"
#include "include/quelto.h"
#include "link/tick_timer.h"
#include "protocol/command_table.h"
#include "protocol/reply_recognizer.h"
#include "protocol/status.h"

namespace quelto {
namespace {

enum class Rule { AckNak, Flag };

// A command that sends data as it is and maps its reply by a rule.
struct RawCommand {
    char letter;
    std::uint32_t limit;  // data bytes
    Rule rule;
};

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
constexpr RawCommand kEscM{'M', 14, Rule::Flag};

constexpr std::size_t kEsc9Room = 250;
constexpr std::uint32_t kEscPLimit = 8;
constexpr std::uint32_t kEscPAcknowledgePauseMs = 32;

std::uint8_t Apply(Rule rule, LinkContext const &c, std::uint8_t status) {
    return rule == Rule::AckNak ? AckNakStatus(c, status) : FlagByteStatus(c, status);
}

std::uint16_t RunRaw(QueltoHandle handle, std::uint32_t address, RawCommand const &command, std::uint8_t const *data,
                     std::uint32_t count) {
    LinkContext &c = *Context(handle);
    EscRequest request(command.letter);
    if (!request.AddRaw(data, count, command.limit)) return kDataTooLong;
    return Apply(command.rule, c, request.Transact(c, address));
}

std::uint16_t RunValue(QueltoHandle handle, std::uint32_t address, RawCommand const &command, std::uint32_t value) {
    std::uint8_t const byte = static_cast<std::uint8_t>(value);
    return RunRaw(handle, address, command, &byte, 1);
}

// ESC D and ESC R: the reply data after the echo, unchanged.
std::uint16_t RunRead(QueltoHandle handle, std::uint32_t address, char letter, std::uint8_t *data,
                      std::uint8_t *length) {
    LinkContext &c = *Context(handle);
    EscRequest request(letter);
    std::uint8_t const r = request.Transact(c, address);
    *length = 0;
    if (r != kReplyReceived) return r;
    return DeliverData(ReplyData(c, 3), data, length);
}

}  // namespace
}  // namespace quelto

using namespace quelto;

extern "C" {

uint16_t QUELTO_CALL Quelto_ESC_0(QueltoHandle handle, uint32_t address, uint8_t const *data, uint32_t count) {
    LinkContext &c = *Context(handle);
    EscRequest request('0');
    if (!request.AddEscaped(data, static_cast<std::uint8_t>(count))) return kDataTooLong;
    return AckNakStatus(c, request.Transact(c, address));
}

uint16_t QUELTO_CALL Quelto_ESC_5(QueltoHandle handle, uint32_t address, uint32_t value) {
    LinkContext &c = *Context(handle);
    EscRequest request('5');
    std::uint8_t const byte = static_cast<std::uint8_t>(value);
    request.AddRaw(&byte, 1, 1);
    std::uint8_t const r = request.Transact(c, address);
    if (r != kReplyReceived) return r;
    if (c.replyLength > 1 && (c.reply[2] == '5' || c.reply[2] == 'B')) return FlagByteStatus(c, r);
    return kReplyReceived;
}

uint16_t QUELTO_CALL Quelto_ESC_9(QueltoHandle handle, uint32_t address, uint8_t *data, uint8_t *length) {
    LinkContext &c = *Context(handle);
    EscRequest request('9');
    if (!request.AddEscaped(data, *length)) return kDataTooLong;
    std::uint8_t const r = request.Transact(c, address);
    *length = 0;
    if (r != kReplyReceived) return r;
    // Without ESC in position 1 the data begins one byte later; a frame too
    // short for that byte holds no data at all.
    std::size_t const first = c.reply[1] == kEsc ? 3 : 4;
    if (c.replyLength < first + 3) return kBadReply;
    return DeliverDecoded(ReplyData(c, first), data, length, kEsc9Room);
}

uint16_t QUELTO_CALL Quelto_ESC_A(QueltoHandle handle, uint32_t address) {
    return RunRaw(handle, address, kEscA, nullptr, 0);
}

uint16_t QUELTO_CALL Quelto_ESC_B(QueltoHandle handle, uint32_t address, uint8_t const *data, uint32_t count) {
    return RunRaw(handle, address, kEscB, data, static_cast<std::uint16_t>(count));
}

uint16_t QUELTO_CALL Quelto_ESC_C(QueltoHandle handle, uint32_t address, uint8_t const *data, uint32_t count) {
    return RunRaw(handle, address, kEscC, data, static_cast<std::uint16_t>(count));
}

uint16_t QUELTO_CALL Quelto_ESC_D(QueltoHandle handle, uint32_t address, uint8_t *data, uint8_t *length) {
    return RunRead(handle, address, 'D', data, length);
}

uint16_t QUELTO_CALL Quelto_ESC_E(QueltoHandle handle, uint32_t address, uint8_t const *data, uint32_t count) {
    return RunRaw(handle, address, kEscE, data, static_cast<std::uint16_t>(count));
}

uint16_t QUELTO_CALL Quelto_ESC_G(QueltoHandle handle, uint32_t address, uint8_t *data, uint8_t *length) {
    LinkContext &c = *Context(handle);
    EscRequest request('G');
    std::uint8_t const r = request.Transact(c, address);
    *length = 0;
    if (r != kReplyReceived) return r;
    if (c.replyLength != 12 && c.replyLength != 15 && c.replyLength != 18) return kBadReply;
    return DeliverData(ReplyData(c, 3), data, length, 12);
}

uint16_t QUELTO_CALL Quelto_ESC_H(QueltoHandle handle, uint32_t address) {
    return RunRaw(handle, address, kEscH, nullptr, 0);
}

uint16_t QUELTO_CALL Quelto_ESC_I(QueltoHandle handle, uint32_t address, uint8_t *data, uint8_t *length) {
    std::uint16_t const r = RunRead(handle, address, 'I', data, length);
    if (r == kReplyReceived && *length > 0 && data[0] == 0x01) {
        *length = 0;  // the bytes stay in the caller's area
        return kSpecialI;
    }
    return r;
}

uint16_t QUELTO_CALL Quelto_ESC_J(QueltoHandle handle, uint32_t address, uint8_t *data, uint8_t *length) {
    LinkContext &c = *Context(handle);
    EscRequest request('J');
    if (!request.AddRaw(data, *length, 250)) return kDataTooLong;
    std::uint8_t const r = request.Transact(c, address);
    *length = 0;
    if (r != kReplyReceived) return r;
    switch (c.reply[3]) {
        case 0:
            if (DeliverData(ReplyData(c, 4), data, length) != kReplyReceived) return kBadReply;
            return kFlag0;
        case 1: return c.replyLength == 7 ? kFlag1 : kBadReply;
        case 2:
            if (DeliverData(ReplyData(c, 4), data, length) != kReplyReceived) return kBadReply;
            return kFlag2;
        default: return kBadReply;
    }
}

uint16_t QUELTO_CALL Quelto_ESC_K(QueltoHandle handle, uint32_t address, uint32_t value) {
    return RunValue(handle, address, kEscK, value);
}

uint16_t QUELTO_CALL Quelto_ESC_M(QueltoHandle handle, uint32_t address, uint8_t const *block) {
    return RunRaw(handle, address, kEscM, block, kEscM.limit);
}

uint16_t QUELTO_CALL Quelto_ESC_N(QueltoHandle handle, uint32_t address, uint32_t value) {
    return RunValue(handle, address, kEscN, value);
}

uint16_t QUELTO_CALL Quelto_ESC_O(QueltoHandle handle, uint32_t address, uint8_t const *data, uint32_t count) {
    return RunRaw(handle, address, kEscO, data, static_cast<std::uint16_t>(count));
}

uint16_t QUELTO_CALL Quelto_ESC_P(QueltoHandle handle, uint32_t address, uint8_t const *data, uint32_t count) {
    LinkContext &c = *Context(handle);
    EscRequest request('P');
    if (!request.AddRaw(data, static_cast<std::uint16_t>(count), kEscPLimit)) return kDataTooLong;
    std::uint8_t const r = request.Transact(c, address);
    if (r != kReplyReceived) return r;
    if (c.replyLength == 1) return AckNakStatus(c, r);
    if (c.replyLength != 7) return kBadReply;
    // The terminal's status frame is acknowledged; both answers then read the same.
    std::uint8_t const accepted = c.reply[3] == 0;
    Quelto_ACK(handle, address);
    PauseMs(kEscPAcknowledgePauseMs);
    return accepted ? kAcknowledged : kRefused;
}

uint16_t QUELTO_CALL Quelto_ESC_R(QueltoHandle handle, uint32_t address, uint8_t *data, uint8_t *length) {
    return RunRead(handle, address, 'R', data, length);
}

uint16_t QUELTO_CALL Quelto_ESC_T(QueltoHandle handle, uint32_t address, uint8_t *data, uint32_t count,
                                  uint32_t direction) {
    LinkContext &c = *Context(handle);
    EscRequest request('T');
    if (static_cast<std::uint16_t>(direction) != 0) {
        if (!request.AddEscaped(data, static_cast<std::uint8_t>(count))) return kDataTooLong;
        return FlagByteStatus(c, request.Transact(c, address));
    }
    std::uint8_t const r = request.Transact(c, address);
    if (r != kReplyReceived) return r;
    // The read must bring exactly the count asked for.
    std::uint16_t const wanted = static_cast<std::uint16_t>(count);
    std::uint8_t decoded[sizeof c.reply];
    std::int32_t const got = DecodeBytes(ReplyData(c, 3), decoded);
    if (got != wanted) return kBadReply;
    if (wanted != 0) std::memcpy(data, decoded, wanted);
    return kReplyReceived;
}

uint16_t QUELTO_CALL Quelto_ESC_V(QueltoHandle handle, uint32_t address, uint8_t const *data, uint32_t count) {
    return RunRaw(handle, address, kEscV, data, static_cast<std::uint16_t>(count));
}

uint16_t QUELTO_CALL Quelto_ESC_X(QueltoHandle handle, uint32_t address, uint8_t const *data, uint32_t count) {
    return RunRaw(handle, address, kEscX, data, static_cast<std::uint16_t>(count));
}

}  // extern "C"
