// The exports of the exchanges and the terminal commands: link control, the
// escape commands, the file transfer commands, the version query, the lists,
// and the escaping of free data. Each checks the caller's pointers, runs the
// internal call on the handle's record and explains a failure it met.
#include <cstdint>
#include <span>

#include "commands/commands.h"
#include "protocol/escaping.h"
#include "include/quelto.h"
#include "library/explained.h"
#include "library/shield.h"
#include "records/link_context.h"

using namespace quelto;

namespace {
// A null handle, or a null area where the call reads or writes bytes, is
// refused with 0x80 before anything is sent.
bool Refused(QueltoHandle h) { return h == nullptr; }
bool Refused(QueltoHandle h, void const *d, std::uint32_t n) { return h == nullptr || Missing(d, n); }
bool Refused(QueltoHandle h, void const *d, std::uint8_t const *n) {
    return h == nullptr || d == nullptr || n == nullptr;
}
}  // namespace

extern "C" {

// ---- Link control.

void QUELTO_CALL Quelto_ACK(QueltoHandle handle, uint32_t) {
    Shielded("Quelto_ACK", handle, [&] {
        if (handle != nullptr) SendAck(*Context(handle));
    });
}

void QUELTO_CALL Quelto_NAK(QueltoHandle handle, uint32_t) {
    Shielded("Quelto_NAK", handle, [&] {
        if (handle != nullptr) SendNak(*Context(handle));
    });
}

uint16_t QUELTO_CALL Quelto_BELL(QueltoHandle handle, uint32_t address) {
    return Explained(handle, "bell", address, [&] { return Bell(*Context(handle), address); });
}

uint16_t QUELTO_CALL Quelto_POLL(QueltoHandle handle, uint32_t address, uint8_t *data, uint8_t *length) {
    return Explained(handle, "poll", address, [&] {
        return data == nullptr || length == nullptr ? kBadReply : Poll(*Context(handle), address, data, length);
    });
}

uint16_t QUELTO_CALL Quelto_DBG(QueltoHandle handle, uint32_t address, uint8_t *body, uint8_t *length) {
    return Explained(handle, "debug frame", address, [&] {
        return body == nullptr || length == nullptr ? kBadReply : DebugFrame(*Context(handle), address, body, length);
    });
}

// ---- Escape commands.

// clang-format off
uint16_t QUELTO_CALL Quelto_ESC_0(QueltoHandle h, uint32_t a, uint8_t const *d, uint32_t n) { return Explained(h, "ESC 0", a, [&] { return Refused(h, d, n & 0xFFu) ? kBadReply : Esc0(*Context(h), a, d, n); }); }
uint16_t QUELTO_CALL Quelto_ESC_5(QueltoHandle h, uint32_t a, uint32_t v) { return Explained(h, "ESC 5", a, [&] { return Refused(h) ? kBadReply : Esc5(*Context(h), a, v); }); }
uint16_t QUELTO_CALL Quelto_ESC_9(QueltoHandle h, uint32_t a, uint8_t *d, uint8_t *n) { return Explained(h, "ESC 9", a, [&] { return Refused(h, d, n) ? kBadReply : Esc9(*Context(h), a, d, n); }); }
uint16_t QUELTO_CALL Quelto_ESC_A(QueltoHandle h, uint32_t a) { return Explained(h, "ESC A", a, [&] { return Refused(h) ? kBadReply : EscA(*Context(h), a); }); }
uint16_t QUELTO_CALL Quelto_ESC_B(QueltoHandle h, uint32_t a, uint8_t const *d, uint32_t n) { return Explained(h, "ESC B", a, [&] { return Refused(h, d, n & 0xFFFFu) ? kBadReply : EscB(*Context(h), a, d, n); }); }
uint16_t QUELTO_CALL Quelto_ESC_C(QueltoHandle h, uint32_t a, uint8_t const *d, uint32_t n) { return Explained(h, "ESC C", a, [&] { return Refused(h, d, n & 0xFFFFu) ? kBadReply : EscC(*Context(h), a, d, n); }); }
uint16_t QUELTO_CALL Quelto_ESC_D(QueltoHandle h, uint32_t a, uint8_t *d, uint8_t *n) { return Explained(h, "ESC D", a, [&] { return Refused(h, d, n) ? kBadReply : EscD(*Context(h), a, d, n); }); }
uint16_t QUELTO_CALL Quelto_ESC_E(QueltoHandle h, uint32_t a, uint8_t const *d, uint32_t n) { return Explained(h, "ESC E", a, [&] { return Refused(h, d, n & 0xFFFFu) ? kBadReply : EscE(*Context(h), a, d, n); }); }
uint16_t QUELTO_CALL Quelto_ESC_G(QueltoHandle h, uint32_t a, uint8_t *d, uint8_t *n) { return Explained(h, "ESC G", a, [&] { return Refused(h, d, n) ? kBadReply : EscG(*Context(h), a, d, n); }); }
uint16_t QUELTO_CALL Quelto_ESC_H(QueltoHandle h, uint32_t a) { return Explained(h, "ESC H", a, [&] { return Refused(h) ? kBadReply : EscH(*Context(h), a); }); }
uint16_t QUELTO_CALL Quelto_ESC_I(QueltoHandle h, uint32_t a, uint8_t *d, uint8_t *n) { return Explained(h, "ESC I", a, [&] { return Refused(h, d, n) ? kBadReply : EscI(*Context(h), a, d, n); }); }
uint16_t QUELTO_CALL Quelto_ESC_J(QueltoHandle h, uint32_t a, uint8_t *d, uint8_t *n) { return Explained(h, "ESC J", a, [&] { return Refused(h, d, n) ? kBadReply : EscJ(*Context(h), a, d, n); }); }
uint16_t QUELTO_CALL Quelto_ESC_K(QueltoHandle h, uint32_t a, uint32_t v) { return Explained(h, "ESC K", a, [&] { return Refused(h) ? kBadReply : EscK(*Context(h), a, v); }); }
uint16_t QUELTO_CALL Quelto_ESC_M(QueltoHandle h, uint32_t a, uint8_t const *b) { return Explained(h, "ESC M", a, [&] { return Refused(h, b, 14) ? kBadReply : EscM(*Context(h), a, b); }); }
uint16_t QUELTO_CALL Quelto_ESC_N(QueltoHandle h, uint32_t a, uint32_t v) { return Explained(h, "ESC N", a, [&] { return Refused(h) ? kBadReply : EscN(*Context(h), a, v); }); }
uint16_t QUELTO_CALL Quelto_ESC_O(QueltoHandle h, uint32_t a, uint8_t const *d, uint32_t n) { return Explained(h, "ESC O", a, [&] { return Refused(h, d, n & 0xFFFFu) ? kBadReply : EscO(*Context(h), a, d, n); }); }
uint16_t QUELTO_CALL Quelto_ESC_P(QueltoHandle h, uint32_t a, uint8_t const *d, uint32_t n) { return Explained(h, "ESC P", a, [&] { return Refused(h, d, n & 0xFFFFu) ? kBadReply : EscP(*Context(h), a, d, n); }); }
uint16_t QUELTO_CALL Quelto_ESC_R(QueltoHandle h, uint32_t a, uint8_t *d, uint8_t *n) { return Explained(h, "ESC R", a, [&] { return Refused(h, d, n) ? kBadReply : EscR(*Context(h), a, d, n); }); }
uint16_t QUELTO_CALL Quelto_ESC_T(QueltoHandle h, uint32_t a, uint8_t *d, uint32_t n, uint32_t dir) { return Explained(h, "ESC T", a, [&] { return Refused(h, d, n & 0xFFFFu) ? kBadReply : EscT(*Context(h), a, d, n, dir); }); }
uint16_t QUELTO_CALL Quelto_ESC_V(QueltoHandle h, uint32_t a, uint8_t const *d, uint32_t n) { return Explained(h, "ESC V", a, [&] { return Refused(h, d, n & 0xFFFFu) ? kBadReply : EscV(*Context(h), a, d, n); }); }
uint16_t QUELTO_CALL Quelto_ESC_X(QueltoHandle h, uint32_t a, uint8_t const *d, uint32_t n) { return Explained(h, "ESC X", a, [&] { return Refused(h, d, n & 0xFFFFu) ? kBadReply : EscX(*Context(h), a, d, n); }); }
// clang-format on

// ---- File transfer commands.

uint16_t QUELTO_CALL Quelto_ESC_L(QueltoHandle handle, uint32_t address, uint8_t const *data, uint32_t count) {
    return Explained(handle, "ESC L", address, [&] {
        return Missing(data, count & 0xFFFFu) ? kBadReply : EscL(*Context(handle), address, data, count);
    });
}

uint16_t QUELTO_CALL Quelto_ESC_U(QueltoHandle handle, uint32_t address, uint8_t const *data, uint32_t count) {
    return Explained(handle, "ESC U", address, [&] {
        return Missing(data, count & 0xFFFFu) ? kBadReply : EscU(*Context(handle), address, data, count);
    });
}

uint16_t QUELTO_CALL Quelto_ESC_Y(QueltoHandle handle, uint32_t address, uint8_t *block, uint8_t *length) {
    return Explained(handle, "ESC Y", address, [&] {
        return block == nullptr || length == nullptr ? kBadReply : EscY(*Context(handle), address, block, length);
    });
}

uint16_t QUELTO_CALL Quelto_ESC_Z(QueltoHandle handle, uint32_t address) {
    return Explained(handle, "ESC Z", address, [&] { return EscZ(*Context(handle), address); });
}

// ---- Version and lists.

uint16_t QUELTO_CALL Quelto_GetVersion(QueltoHandle handle, uint32_t address, char *text, uint8_t *length) {
    return Explained(handle, "version query", address, [&] {
        return text == nullptr || length == nullptr ? kBadReply : GetVersion(*Context(handle), address, text, length);
    });
}

uint16_t QUELTO_CALL Quelto_FindFirst(QueltoHandle handle, uint32_t address, FindContext *find, uint8_t *item,
                                      uint8_t *length) {
    return Explained(handle, "list reading", address, [&] {
        return find == nullptr || item == nullptr || length == nullptr
                   ? kBadReply
                   : FindFirst(*Context(handle), address, *find, item, length);
    });
}

uint16_t QUELTO_CALL Quelto_FindNext(QueltoHandle handle, uint32_t address, FindContext *find, uint8_t *item,
                                     uint8_t *length) {
    return Explained(handle, "list reading", address, [&] {
        return find == nullptr || item == nullptr || length == nullptr
                   ? kBadReply
                   : FindNext(*Context(handle), address, *find, item, length);
    });
}

// ---- Escaping. Null areas with a count that is not 0 are refused with -1.

int32_t QUELTO_CALL QueltoEncodeData(void const *input, uint32_t count, void *output) {
    return Shielded("QueltoEncodeData", nullptr, int32_t{-1}, [&]() -> int32_t {
        if (Missing(input, count & 0xFFu) || Missing(output, count & 0xFFu)) return -1;
        std::span<std::uint8_t const> const in{static_cast<std::uint8_t const *>(input), count & 0xFFu};
        return static_cast<int32_t>(EncodeBytes(in, static_cast<std::uint8_t *>(output)));
    });
}

int32_t QUELTO_CALL QueltoDecodeData(void const *input, uint32_t count, void *output) {
    return Shielded("QueltoDecodeData", nullptr, int32_t{-1}, [&]() -> int32_t {
        if (Missing(input, count & 0xFFu) || Missing(output, count & 0xFFu)) return -1;
        std::span<std::uint8_t const> const in{static_cast<std::uint8_t const *>(input), count & 0xFFu};
        return DecodeBytes(in, static_cast<std::uint8_t *>(output));
    });
}

}  // extern "C"
