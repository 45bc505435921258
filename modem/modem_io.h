// Modem command and line I/O on a handle's serial port, outside the
// protocol: a command sent with its pacing, one line of the modem's output
// read and named by the result word it begins with, and the dialogue log.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/os.h"
#include "records/link_context.h"

namespace quelto {

// The code of the result word a line of modem output begins with.
enum ModemResult : std::uint16_t {
    kModemNone = 0,
    kModemOk = 1,
    kModemConnect = 2,
    kModemRing = 3,
    kModemNoCarrier = 4,
    kModemError = 5,
    kModemNoDialTone = 6,
    kModemBusy = 7,
    kModemNoAnswer = 8,
    kModemCarrier = 9,
};

// Characters of a line the matcher looks at: enough for the longest word.
constexpr std::size_t kResultWordRoom = 12;

// The first result word, in list order, that the line begins with, compared
// without regard to case; kModemNone when none does.
ModemResult MatchResultWord(std::string_view lineStart);
// The word of a result ("OK", "NO CARRIER"; "no result word" for none);
// null for a code that is none.
char const *ModemResultMeaning(std::uint32_t code);

// What the modem calls need of the line and the clock. Normally the
// handle's serial port and the OS's sleep; a test replaces it.
struct ModemIo {
    std::int32_t (*writeAll)(LinkContext &c, std::uint8_t const *bytes, std::uint32_t count);
    std::int32_t (*read)(LinkContext &c, std::uint8_t *buffer, std::uint32_t room);
    std::uint32_t (*inputQueued)(LinkContext &c);
    void (*unread)(LinkContext &c, std::uint8_t byte);
    void (*purge)(LinkContext &c);
    void (*pause)(std::uint32_t ms);
    // Shows a line in a list box that is not null, as the newest entry.
    void (*show)(os::ListBox box, char const *text);
};
ModemIo const &ModemIoOf();
// Tests: the modem calls use io from now on (null: the real ones again).
void SetModemIoForTests(ModemIo const *io);

// Appends text to the list box; nothing for a null box or an empty text.
void LogToListBox(os::ListBox box, char const *text);
// Sends one command: escape commands ("+++", "A/") with their guard times
// and no carriage return, any other closed with one; 125 ms after each
// character.
void ModemATCmd(LinkContext &c, std::string_view command);
// Reads one line of the modem's output into line (size bytes with the
// terminating zero); its ModemResult.
ModemResult ModemEcho(LinkContext &c, char *line, std::uint32_t size);

}  // namespace quelto
