// The reply recognizer, fed arbitrary bytes under every command class and
// stage: every reply it takes must be one its class allows.
#include <cstddef>
#include <cstdint>

#include "platform/os.h"
#include "protocol/command_table.h"
#include "protocol/reply_recognizer.h"
#include "protocol/status.h"
#include "records/exchange_record.h"
#include "tests/fuzz/fuzz_link.h"

using namespace quelto;
using fuzz::Require;

namespace {
// The state an exchange starts from: the command goes into lastCommand and the stage into
// replyStage, where it is put back after each completed reply.
struct Pending {
    std::uint8_t command;
    std::uint8_t stage;
};
// Every class, and the stages of the transfer classes.
constexpr Pending kPending[] = {
    {0x02, 0},  {0x07, 0}, {'A', 0}, {'5', 0},  {0x80, 0},   {'B', 0},    {'J', 0}, {'9', 0},
    {'I', 0},   {'T', 0},  {'P', 0}, {'L', 0},  {'L', 'Y'},  {'L', 'Z'},  {'U', 0}, {'U', 'Y'},
    {'U', 'Z'}, {0, 0},    {'Q', 0}, {0x81, 0}, {'L', 0x93}, {'U', 0x94},
};

// Sums the bytes between the leading STX and the checksum, which starts three bytes before the
// end. With L = 7 the sum covers reply[1] to reply[3], and the checksum is looked for at reply[4].
// Below 4, L - 4 would be negative and turn into a huge span size.
bool SumHolds(ExchangeRecord const &r) {
    std::uint16_t const L = r.replyLength;
    return L >= 4 && ChecksumMatches({r.reply + 1, std::size_t(L - 4)}, r.reply + L - 3, 0);
}

// What a completed reply must look like, worked out apart from the recognizer.
void CheckCompleted(ExchangeRecord const &r, std::uint8_t replyClass, std::uint8_t stageBefore) {
    // The stage has to be the one from before the last byte, since completion overwrites
    // replyStage with the class.
    bool const followerStage = stageBefore == 'Y' || stageBefore == 'Z';
    Require(replyClass != kClassNone && replyClass != kClassFollower, "nothing completes without a class");
    Require(replyClass != kClassDownload || stageBefore == 0 || followerStage, "a download takes its own stages only");
    Require(replyClass != kClassUpload || stageBefore == 0 || followerStage, "an upload takes its own stages only");
    std::uint16_t const L = r.replyLength;
    Require(L >= 1 && L <= 512, "a completed reply has 1 to 512 bytes");
    Require(r.replyStage == replyClass, "completion sets the stage to the class");
    std::uint8_t const first = r.reply[0];
    if (L == 1) {
        Require(first == kEot || first == kAck || first == kNak, "a lone byte is EOT, ACK or NAK");
        // A poll may end with EOT at whatever stage, an upload only at stage 0; the next check
        // refuses an upload every lone byte at a later stage.
        bool const eotAllowed = replyClass == kClassPoll || (replyClass == kClassUpload && stageBefore == 0);
        Require(replyClass != kClassUpload || stageBefore == 0, "an upload's blocks come in frames");
        Require(first != kEot || eotAllowed, "EOT only where the class takes it");
        Require(replyClass != kClassBell && replyClass != kClassFlag && replyClass != kClassData,
                "these classes take frames only");
        return;
    }
    Require(first == kStx && r.reply[L - 1] == kEtx, "a frame runs from STX to ETX");
    if (replyClass == kClassBell) {
        Require(L == 2, "the bell's reply is STX ETX");
        return;
    }
    Require(SumHolds(r), "a completed frame's checksum holds");
    bool const echo = L >= 3 && r.reply[2] == r.lastCommand;
    switch (replyClass) {
        // Five bytes leave room for one summed byte: STX, that byte, two before the ETX, and the
        // ETX.
        case kClassPoll: Require(L >= 5, "a poll frame has 5 bytes or more"); break;
        case kClassDebug: Require(L >= 5 && r.reply[1] == kEsc, "a debug frame begins with ESC"); break;
        case kClassFlag:
        // Exactly seven bytes means three summed ones: reply[1], the echoed command and a flag of
        // 0 or 1.
        case kClassAckNakOrFlag: Require(L == 7 && echo && r.reply[3] <= 1, "a flag frame"); break;
        case kClassThreeFlags: Require(L >= 7 && echo && r.reply[3] <= 2, "a three-flag frame"); break;
        case kClassData: Require(L >= 6 && echo, "a data frame with the echo"); break;
        case kClassLongData:
        case kClassTextData: Require(L >= 7 && echo, "a long data frame with the echo"); break;
        case kClassUpload: Require(L >= 6, "an upload block frame"); break;
        // Classes not listed here may complete on a lone byte only. A download is one of them, so
        // it ends with ACK or NAK and a frame for it stops the run.
        default: Require(false, "no frame completes this class");
    }
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    ProcessAttach();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const *data, std::size_t size) {
    if (size < 1) return 0;
    // The first input byte picks the row, wrapping round the 22 entries: 23 selects row 1, command
    // 0x07 at stage 0.
    Pending const p = kPending[data[0] % (sizeof kPending / sizeof kPending[0])];
    ExchangeRecord r{};
    r.lastCommand = p.command;
    r.replyStage = p.stage;
    for (std::size_t i = 1; i < size; ++i) {
        // Class and stage are taken before the byte goes in, because the byte that completes a
        // reply also changes the stage.
        std::uint8_t const replyClass = CurrentReplyClass(r);
        std::uint8_t const stageBefore = r.replyStage;
        if (RecognizeReplyByte(r, data[i]) == 0) {
            Require(r.replyLength <= 512, "the record never holds more than 512 bytes");
            continue;
        }
        CheckCompleted(r, replyClass, stageBefore);
        // Both mappings run on every completed reply, whatever its class, so a lone byte or a bell
        // frame must also map to one of these five values.
        for (std::uint8_t const s : {AckNakStatus(r, kReplyReceived), FlagByteStatus(r, kReplyReceived)}) {
            Require(s == kAcknowledged || s == kRefused || s == kFlag0 || s == kFlag1 || s == kBadReply,
                    "a mapped status is one of the documented ones");
        }
        // The next exchange starts afresh, under the same command.
        r.replyLength = 0;
        // Completion left the class in this field, so without the reset the next reply would be
        // judged from that value instead of the chosen row's stage.
        r.replyStage = p.stage;
    }
    return 0;
}
