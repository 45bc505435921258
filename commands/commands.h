// The terminal commands as the library itself calls them: the exported calls
// are one-line shims over these, and the version query, the list reader, the
// background transfer and anything else inside use them directly.
#pragma once

#include <cstdint>

#include "include/quelto.h"
#include "protocol/status.h"
#include "records/link_context.h"

namespace quelto {

// ---- Link control.
void SendAck(LinkContext &c);
void SendNak(LinkContext &c);
// data needs room for 252 decoded bytes. *length is output only, and stays 0 for kNothingToSend
// and for errors.
StatusCode Poll(LinkContext &c, std::uint32_t address, std::uint8_t *data, std::uint8_t *length);
StatusCode Bell(LinkContext &c, std::uint32_t address);
// body and *length carry the request in and the reply out: at most 250 bytes are sent, but up to
// 255 may come back, so body needs the larger size.
StatusCode DebugFrame(LinkContext &c, std::uint32_t address, std::uint8_t *body, std::uint8_t *length);

// ---- Escape commands.
StatusCode Esc0(LinkContext &c, std::uint32_t address, std::uint8_t const *data, std::uint32_t count);
StatusCode Esc5(LinkContext &c, std::uint32_t address, std::uint32_t value);
// *length gives the request's size on entry and the reply's on return; a kDataTooLong result
// leaves it as it was.
StatusCode Esc9(LinkContext &c, std::uint32_t address, std::uint8_t *data, std::uint8_t *length);
StatusCode EscA(LinkContext &c, std::uint32_t address);
StatusCode EscB(LinkContext &c, std::uint32_t address, std::uint8_t const *data, std::uint32_t count);
StatusCode EscC(LinkContext &c, std::uint32_t address, std::uint8_t const *data, std::uint32_t count);
StatusCode EscD(LinkContext &c, std::uint32_t address, std::uint8_t *data, std::uint8_t *length);
StatusCode EscE(LinkContext &c, std::uint32_t address, std::uint8_t const *data, std::uint32_t count);
StatusCode EscG(LinkContext &c, std::uint32_t address, std::uint8_t *data, std::uint8_t *length);
StatusCode EscH(LinkContext &c, std::uint32_t address);
StatusCode EscI(LinkContext &c, std::uint32_t address, std::uint8_t *data, std::uint8_t *length);
StatusCode EscJ(LinkContext &c, std::uint32_t address, std::uint8_t *data, std::uint8_t *length);
StatusCode EscK(LinkContext &c, std::uint32_t address, std::uint32_t value);
// Takes no count: 14 bytes of block are used on every call.
StatusCode EscM(LinkContext &c, std::uint32_t address, std::uint8_t const *block);
StatusCode EscN(LinkContext &c, std::uint32_t address, std::uint32_t value);
StatusCode EscO(LinkContext &c, std::uint32_t address, std::uint8_t const *data, std::uint32_t count);
StatusCode EscP(LinkContext &c, std::uint32_t address, std::uint8_t const *data, std::uint32_t count);
StatusCode EscR(LinkContext &c, std::uint32_t address, std::uint8_t *data, std::uint8_t *length);
// A direction whose low 16 bits are 0 reads exactly count bytes into data; any other sends data.
StatusCode EscT(LinkContext &c, std::uint32_t address, std::uint8_t *data, std::uint32_t count,
                std::uint32_t direction);
StatusCode EscV(LinkContext &c, std::uint32_t address, std::uint8_t const *data, std::uint32_t count);
StatusCode EscX(LinkContext &c, std::uint32_t address, std::uint8_t const *data, std::uint32_t count);

// ---- File transfer commands.
StatusCode EscL(LinkContext &c, std::uint32_t address, std::uint8_t const *name, std::uint32_t count);
StatusCode EscU(LinkContext &c, std::uint32_t address, std::uint8_t const *name, std::uint32_t count);
// The exchange's lastCommand decides the use of block: after 'L' its *length bytes are sent, after
// 'U' it receives up to 250 bytes. With neither, kBadReply comes back and nothing is sent.
StatusCode EscY(LinkContext &c, std::uint32_t address, std::uint8_t *block, std::uint8_t *length);
StatusCode EscZ(LinkContext &c, std::uint32_t address);

// ---- Version and lists.
StatusCode GetVersion(LinkContext &c, std::uint32_t address, char *text, std::uint8_t *length);
// Clears find first, so the caller need not set it up; FindNext then works from what is left in
// it.
StatusCode FindFirst(LinkContext &c, std::uint32_t address, FindContext &find, std::uint8_t *item,
                     std::uint8_t *length);
// The end of the list comes back as kReplyReceived with *length 0. address is compared with
// FindFirst's only when a new chunk must be fetched.
StatusCode FindNext(LinkContext &c, std::uint32_t address, FindContext &find, std::uint8_t *item, std::uint8_t *length);

}  // namespace quelto
