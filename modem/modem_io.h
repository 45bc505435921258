// Modem command and line I/O on a handle's serial port, outside the
// protocol: a command sent with its pacing, one line of the modem's output
// read and named by the result word it begins with, and the dialogue log.
// The line is the handle's serial link through the link's seam
// (SerialTransportOf: a test's stand-in replaces it there), the pauses are
// the ordinary ones, the list box is the OS's.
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
