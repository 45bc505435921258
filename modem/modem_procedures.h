// The modem dialogues, each one blocking call: initialise, dial, hang up,
// and answer a call. Every command and every line read is logged to the
// caller's list box; the last line read is left in the caller's buffer.
#pragma once

#include <cstdint>

#include "modem/modem_io.h"
#include "platform/os.h"
#include "records/link_context.h"

namespace quelto {

// Where a dialogue's lines go: the list box (may be null) and the caller's buffer.
struct ModemDialogue {
    os::ListBox box;
    char *line;
    std::uint32_t size;
};

enum class AwaitRule {
    AnyWord,  // a pass that brought any result word ends the wait
    UntilOk,  // only a pass that ended with "OK" does
};

// Reads lines in passes, each until a read comes back empty; ends by the
// rule, or at limitMs. The code of the last result word of the final pass.
ModemResult AwaitModemResult(LinkContext &c, ModemDialogue const &d, std::uint32_t limitMs, AwaitRule rule);

std::uint16_t ModemInit(LinkContext &c, std::uint32_t limitMs, ModemDialogue const &d, char const *command);
std::uint16_t ModemDial(LinkContext &c, std::uint32_t limitMs, ModemDialogue const &d, char const *prefix,
                        char const *number, std::uint32_t tries);
std::uint16_t ModemHangUp(LinkContext &c, std::uint32_t limitMs, ModemDialogue const &d, char const *text);
std::uint16_t ModemWaitForCall(LinkContext &c, std::uint32_t limitMs, ModemDialogue const &d);

}  // namespace quelto
