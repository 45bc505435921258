// Request frames: the command class table, the address byte and the frame
// checksum.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quelto {

// Control characters of the line protocol.
constexpr std::uint8_t kStx = 0x02, kEtx = 0x03, kEot = 0x04, kAck = 0x06, kBel = 0x07, kNak = 0x15, kEsc = 0x1B;

// Reply classes: which reply the recognizer accepts for a command.
enum ReplyClassCode : std::uint8_t {
    kClassNone = 0x00,
    kClassPoll = 0x01,          // EOT, ACK, NAK, or a data frame
    kClassBell = 0x02,          // the empty frame STX ETX
    kClassAckNak = 0x03,        // ACK or NAK alone
    kClassDebug = 0x80,         // ACK, NAK, or a frame whose body begins with ESC
    kClassFlag = 0x81,          // 7-byte frame, echo, flag 0 or 1
    kClassThreeFlags = 0x82,    // frame of 7 or more, echo, flag 0, 1 or 2
    kClassData = 0x83,          // frame of 6 or more with the echo
    kClassLongData = 0x84,      // frame of 7 or more with the echo
    kClassTextData = 0x91,      // as kClassLongData
    kClassAckNakOrFlag = 0x92,  // ACK, NAK, or as kClassFlag
    kClassDownload = 0x93,      // ACK or NAK, also for the Y and Z after it
    kClassUpload = 0x94,        // EOT, ACK or NAK; for the Y after it a frame of 6 or more
    kClassFollower = 0x95,      // takes the class of the command before it
};

// A command character's request form: none, an escape frame, or itself
// (single-character request).
constexpr std::uint8_t kFormNone = 0x00;
constexpr std::uint8_t kFormEscape = kEsc;

// The fixed contents: forms in the lower half, classes in the upper.
std::span<std::uint8_t const, 256> CommandClassTable();
std::uint8_t RequestForm(std::uint8_t command);
std::uint8_t ReplyClass(std::uint8_t command);

// A frame may be at most this long, so that with the three bytes behind it
// (the two checksum characters and the address byte) it stays within an
// 8-bit count.
constexpr std::uint8_t kMaxFrameLength = 252;
// Escaped data may make the payload (ESC, command, data) at most this long.
constexpr std::size_t kMaxPayload = 250;
constexpr std::size_t kFrameTrailer = 3;

// A terminal address goes out as address + 128, modulo 256.
constexpr std::uint8_t AddressByte(std::uint32_t address) { return static_cast<std::uint8_t>(address + 128u); }

// The command as a reader names it: "poll", "bell", "ESC B", "debug frame".
void CommandName(std::uint8_t command, char *out, std::size_t room);

// seed + count + the bytes, modulo 256; the count term is taken modulo 256.
std::uint8_t BodySum(std::span<std::uint8_t const> body, std::uint8_t seed);
// The two checksum characters of a body follow it in `check`.
bool ChecksumMatches(std::span<std::uint8_t const> body, std::uint8_t const *check, std::uint8_t seed);

std::uint8_t FrameSum(std::uint8_t const *bytes, std::uint8_t count, std::uint8_t seed);
// Writes C1, C2 and the seed behind the count bytes: three bytes of room needed.
void AppendChecksum(std::uint8_t *frame, std::uint8_t count, std::uint8_t seed);
bool VerifyChecksum(std::uint8_t const *bytes, std::uint8_t count, std::uint8_t seed);

}  // namespace quelto
