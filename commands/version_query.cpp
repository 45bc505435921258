// What kind of terminal answers at an address: its version text, or, for
// terminals without one, the model that the two probes point to.
#include <cstring>

#include "commands/commands.h"
#include "link/tick_timer.h"
#include "link/transport.h"
#include "protocol/command_table.h"
#include "protocol/request_frame.h"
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
    TransportOf(c).clearInput(c);
    WaitTurnaround(c);
    LinkWriteAll(c, &kVersionPreamble, 1, "version preamble");  // the outcome is not looked at
}

// A probe counts as answered when its exchange completed; it is then acknowledged.
bool Probe(LinkContext &c, std::uint8_t status) {
    bool const answered = status == kReplyReceived;
    if (answered) SendAck(c);
    PauseMs(kAcknowledgePauseMs);
    return answered;
}
}  // namespace

StatusCode GetVersion(LinkContext &c, std::uint32_t address, char *text, std::uint8_t *length) {
    SendPreamble(c);
    PauseMs(kPreamblePauseMs);

    auto *area = reinterpret_cast<std::uint8_t *>(text);
    area[0] = 'v';
    std::uint8_t got = 1;
    StatusCode const r = DebugFrame(c, address, area, &got);
    SendAck(c);
    PauseMs(kAcknowledgePauseMs);
    if (r == kReplyReceived && got > 2) {
        // The body is ESC, 'v' and the version text.
        std::memmove(area, area + 2, got - 2u);
        area[got - 2] = 0;
        *length = static_cast<std::uint8_t>(std::strlen(text));
        return kReplyReceived;
    }

    PauseMs(kProbePauseMs);
    RequestFrame nine('9');
    std::uint8_t const question = '?';
    nine.AppendRaw(&question, 1, 1);
    bool const answersNine = Probe(c, nine.Transact(c, address));
    bool const answersBell = Probe(c, Bell(c, address));

    char const *model = answersBell ? kModelWithBell : answersNine ? kModelWithoutBell : "";
    std::strcpy(text, model);
    *length = static_cast<std::uint8_t>(std::strlen(model));
    return *model != 0 ? kReplyReceived : kNoReply;
}

}  // namespace quelto
