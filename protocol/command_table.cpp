#include "protocol/command_table.h"

#include <array>
#include <cstdio>

namespace quelto {

namespace {
struct CommandEntry {
    char command;
    std::uint8_t form;
    std::uint8_t replyClass;
};

constexpr std::array<CommandEntry, 28> kCommands{{
    {kStx, kStx, kClassPoll},           {kBel, kBel, kClassBell},           {'0', kFormEscape, kClassAckNak},
    {'5', kFormEscape, kClassDebug},    {'9', kFormEscape, kClassData},     {'A', kFormEscape, kClassAckNak},
    {'B', kFormEscape, kClassFlag},     {'C', kFormEscape, kClassFlag},     {'D', kFormEscape, kClassData},
    {'E', kFormEscape, kClassFlag},     {'F', kFormEscape, kClassAckNak},   {'G', kFormEscape, kClassData},
    {'H', kFormEscape, kClassAckNak},   {'I', kFormEscape, kClassLongData}, {'J', kFormEscape, kClassThreeFlags},
    {'K', kFormEscape, kClassFlag},     {'L', kFormEscape, kClassDownload}, {'M', kFormEscape, kClassFlag},
    {'N', kFormEscape, kClassAckNak},   {'O', kFormEscape, kClassFlag},     {'P', kFormEscape, kClassAckNakOrFlag},
    {'R', kFormEscape, kClassData},     {'T', kFormEscape, kClassTextData}, {'U', kFormEscape, kClassUpload},
    {'V', kFormEscape, kClassFlag},     {'X', kFormEscape, kClassFlag},     {'Y', kFormEscape, kClassFollower},
    {'Z', kFormEscape, kClassFollower},
}};
// 'Q', 'S' and 'W' are no commands: they stay zero in both halves.

// Forms in the lower half, classes in the upper; made by the compiler, so
// that each process holds it as read-only data of its own.
constexpr std::array<std::uint8_t, 256> kCommandClassTable = [] {
    std::array<std::uint8_t, 256> table{};
    for (CommandEntry const &c : kCommands) {
        auto const index = static_cast<std::uint8_t>(c.command);
        table[index] = c.form;
        table[128 + index] = c.replyClass;
    }
    return table;
}();
}  // namespace

std::span<std::uint8_t const, 256> CommandClassTable() { return kCommandClassTable; }

std::uint8_t RequestForm(std::uint8_t command) { return command < 128 ? kCommandClassTable[command] : kFormNone; }

std::uint8_t ReplyClass(std::uint8_t command) {
    return command < 128 ? kCommandClassTable[128 + command] : std::uint8_t{kClassNone};
}

std::uint8_t BodySum(std::span<std::uint8_t const> body, std::uint8_t seed) {
    // With seed 1 and the one byte 0x41 the sum is 1 + 1 + 0x41 = 0x43, sent as 0x44 and 0x43.
    unsigned sum = seed + static_cast<unsigned>(body.size());
    for (std::uint8_t const b : body) sum += b;
    return static_cast<std::uint8_t>(sum);
}

namespace {
// Each half of the sum becomes a character from 0x40 to 0x4F, so a checksum can't look like a
// control character.
constexpr std::uint8_t HighCheck(std::uint8_t s) { return static_cast<std::uint8_t>(0x40 + (s >> 4)); }
constexpr std::uint8_t LowCheck(std::uint8_t s) { return static_cast<std::uint8_t>(0x40 + (s & 0x0F)); }
}  // namespace

bool ChecksumMatches(std::span<std::uint8_t const> body, std::uint8_t const *check, std::uint8_t seed) {
    std::uint8_t const s = BodySum(body, seed);
    return check[0] == HighCheck(s) && check[1] == LowCheck(s);
}

std::uint8_t FrameSum(std::uint8_t const *bytes, std::uint8_t count, std::uint8_t seed) {
    return BodySum({bytes, count}, seed);
}

// The sum covers the count bytes before the checksum and takes in the seed, which the receiver
// must know to check the frame.
void AppendChecksum(std::uint8_t *frame, std::uint8_t count, std::uint8_t seed) {
    std::uint8_t const s = FrameSum(frame, count, seed);
    frame[count] = HighCheck(s);
    frame[count + 1] = LowCheck(s);
    frame[count + 2] = seed;
}

// Reads two bytes beyond count, so the caller must have received both checksum characters.
bool VerifyChecksum(std::uint8_t const *bytes, std::uint8_t count, std::uint8_t seed) {
    return ChecksumMatches({bytes, count}, bytes + count, seed);
}

void CommandName(std::uint8_t command, char *out, std::size_t room) {
    if (command == kStx) {
        std::snprintf(out, room, "poll");
    } else if (command == kBel) {
        std::snprintf(out, room, "bell");
    } else if (command == 0x80) {
        std::snprintf(out, room, "debug frame");
    } else if (command >= 0x20 && command < 0x7F) {
        std::snprintf(out, room, "ESC %c", command);
    } else {
        std::snprintf(out, room, "command 0x%02x", command);
    }
}

}  // namespace quelto
