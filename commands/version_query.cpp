// What kind of terminal answers at an address: its version text, or, for
// terminals without one, the model that the two probes point to.
#include <cstring>

#include "include/quelto.h"
#include "link/raw_io.h"
#include "link/serial_link.h"
#include "link/tcp_link.h"
#include "link/tick_timer.h"
#include "protocol/command_table.h"
#include "protocol/status.h"
#include "protocol/transaction.h"

namespace quelto {
namespace {
constexpr std::uint8_t kVersionPreamble = 0xF0;
constexpr std::uint32_t kPreamblePauseMs = 50;
constexpr std::uint32_t kProbePauseMs = 50;
constexpr std::uint32_t kAcknowledgePauseMs = 32;
constexpr char const kModelWithBell[] = "KV460/KV480 ";
constexpr char const kModelWithoutBell[] = "KV410 ";

// The single byte 0xF0, outside any frame.
void SendPreamble(LinkContext &c) {
    if (c.tcpMode) {
        SocketDrain(c);
    } else {
        PurgeLine(c);
    }
    WaitTurnaround(c);
    LinkWriteAll(c, &kVersionPreamble, 1);  // the outcome is not looked at
}

// A probe counts as answered when its exchange completed; it is then acknowledged.
bool Probe(QueltoHandle handle, std::uint32_t address, std::uint8_t command, std::uint8_t *frame,
           std::uint8_t frameLength) {
    bool const answered = Transact(*Context(handle), address, command, frame, frameLength) == kReplyReceived;
    if (answered) Quelto_ACK(handle, address);
    PauseMs(kAcknowledgePauseMs);
    return answered;
}
}  // namespace
}  // namespace quelto

using namespace quelto;

extern "C" {

uint16_t QUELTO_CALL Quelto_GetVersion(QueltoHandle handle, uint32_t address, char *text, uint8_t *length) {
    LinkContext &c = *Context(handle);
    SendPreamble(c);
    PauseMs(kPreamblePauseMs);

    auto *area = reinterpret_cast<std::uint8_t *>(text);
    area[0] = 'v';
    std::uint8_t got = 1;
    std::uint16_t const r = Quelto_DBG(handle, address, area, &got);
    Quelto_ACK(handle, address);
    PauseMs(kAcknowledgePauseMs);
    if (r == kReplyReceived && got > 2) {
        // The body is ESC, 'v' and the version text.
        std::memmove(area, area + 2, got - 2u);
        area[got - 2] = 0;
        *length = static_cast<std::uint8_t>(std::strlen(text));
        return kReplyReceived;
    }

    PauseMs(kProbePauseMs);
    std::uint8_t probe[3 + kFrameTrailer] = {kEsc, '9', '?'};
    bool const answersNine = Probe(handle, address, '9', probe, 3);
    bool const answersBell = Probe(handle, address, kBel, nullptr, 0);

    char const *model = answersBell ? kModelWithBell : answersNine ? kModelWithoutBell : "";
    std::strcpy(text, model);
    *length = static_cast<std::uint8_t>(std::strlen(model));
    return *model != 0 ? kReplyReceived : kNoReply;
}

}  // extern "C"
