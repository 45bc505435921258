// The exports of the modem: a command, a line of its output, and the
// dialogues (initialise, dial, hang up, answer a call).
#include <cstdint>

#include "include/quelto.h"
#include "library/shield.h"
#include "modem/modem_io.h"
#include "modem/modem_procedures.h"
#include "records/link_context.h"

using namespace quelto;

namespace {
// The caller's list box and buffer; without a buffer, lines are read as into one byte.
struct Dialogue {
    // Stands in for the line buffer when line is null or size is 0, so the dialogue gets a pointer
    // that is not null and a size of at least 1.
    char none = 0;
    // May point at none in this same object, so it must not be used after the Dialogue is gone.
    // The exports build the Dialogue inside the call's argument list, which keeps it alive until
    // the modem procedure returns.
    ModemDialogue d;
    // A line with size 80 gives that line and 80; a null line with size 80 gives none and 1.
    Dialogue(void *box, char *line, std::uint32_t size)
        : d{box, line != nullptr && size != 0 ? line : &none, line != nullptr && size != 0 ? size : 1} {}
};
}  // namespace

extern "C" {

// A null command is an empty one: a bare carriage return.
void QUELTO_CALL Quelto_ModemATCmd(QueltoHandle handle, char const *command) {
    Shielded("Quelto_ModemATCmd", handle, [&] {
        if (handle != nullptr) ModemATCmd(*Context(handle), command != nullptr ? command : "");
    });
}

uint16_t QUELTO_CALL Quelto_ModemEcho(QueltoHandle handle, char *line, uint32_t size) {
    return Shielded("Quelto_ModemEcho", handle, uint16_t{kModemNone}, [&]() -> uint16_t {
        if (handle == nullptr) return kModemNone;
        return ModemEcho(*Context(handle), line, size);
    });
}

uint16_t QUELTO_CALL Quelto_ModemInit(QueltoHandle handle, uint32_t limitMs, void *listBox, char *line, uint32_t size,
                                      char const *command) {
    return Shielded("Quelto_ModemInit", handle, uint16_t{0}, [&]() -> uint16_t {
        if (handle == nullptr) return 0;
        return ModemInit(*Context(handle), limitMs, Dialogue(listBox, line, size).d, command != nullptr ? command : "");
    });
}

// Prefix and number are passed on even when null, unlike the command of Quelto_ModemInit, which
// becomes an empty text.
uint16_t QUELTO_CALL Quelto_ModemDialEx(QueltoHandle handle, uint32_t limitMs, void *listBox, char *line, uint32_t size,
                                        char const *prefix, char const *number, uint32_t tries) {
    return Shielded("Quelto_ModemDialEx", handle, uint16_t{0}, [&]() -> uint16_t {
        if (handle == nullptr) return 0;
        return ModemDial(*Context(handle), limitMs, Dialogue(listBox, line, size).d, prefix, number, tries);
    });
}

// Quelto_ModemDialEx with the tries fixed at 3.
uint16_t QUELTO_CALL Quelto_ModemDial(QueltoHandle handle, uint32_t limitMs, void *listBox, char *line, uint32_t size,
                                      char const *prefix, char const *number) {
    return Shielded("Quelto_ModemDial", handle, uint16_t{0}, [&]() -> uint16_t {
        if (handle == nullptr) return 0;
        return ModemDial(*Context(handle), limitMs, Dialogue(listBox, line, size).d, prefix, number, 3);
    });
}

// The text goes to ModemHangUp unchanged, null included.
uint16_t QUELTO_CALL Quelto_ModemHangUp(QueltoHandle handle, uint32_t limitMs, void *listBox, char *line, uint32_t size,
                                        char const *text) {
    return Shielded("Quelto_ModemHangUp", handle, uint16_t{0}, [&]() -> uint16_t {
        if (handle == nullptr) return 0;
        return ModemHangUp(*Context(handle), limitMs, Dialogue(listBox, line, size).d, text);
    });
}

uint16_t QUELTO_CALL Quelto_ModemWaitForCall(QueltoHandle handle, uint32_t limitMs, void *listBox, char *line,
                                             uint32_t size) {
    return Shielded("Quelto_ModemWaitForCall", handle, uint16_t{0}, [&]() -> uint16_t {
        if (handle == nullptr) return 0;
        return ModemWaitForCall(*Context(handle), limitMs, Dialogue(listBox, line, size).d);
    });
}

}  // extern "C"
