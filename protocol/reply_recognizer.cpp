#include "protocol/reply_recognizer.h"

#include "protocol/command_table.h"
#include "protocol/reply_view.h"
#include "protocol/status.h"

namespace quelto {

namespace {
enum class FirstByte : std::uint8_t { Drop, Complete, Start };

// The rules below are filled by position, so the order counts: {D, C, C, S} drops EOT, completes
// on ACK or NAK and starts a frame at STX.
struct FirstByteRule {
    FirstByte eot, ack, nak, stx;
};

constexpr FirstByte D = FirstByte::Drop, C = FirstByte::Complete, S = FirstByte::Start;
constexpr FirstByteRule kDropAll{D, D, D, D};
constexpr FirstByteRule kFrameOnly{D, D, D, S};
constexpr FirstByteRule kAckNakOnly{D, C, C, D};

// The stage matters only for download and upload. It is 0 for the command itself and 'Y' or 'Z'
// for a follower, which keeps the earlier command's class: an upload first takes a lone byte, then
// frames only.
FirstByteRule FirstByteRuleFor(std::uint8_t replyClass, std::uint8_t stage) {
    bool const followerStage = stage == 'Y' || stage == 'Z';
    switch (replyClass) {
        case kClassPoll: return {C, C, C, S};
        case kClassBell: return kFrameOnly;
        case kClassAckNak: return kAckNakOnly;
        case kClassDebug:
        case kClassAckNakOrFlag: return {D, C, C, S};
        case kClassFlag:
        case kClassThreeFlags:
        case kClassData:
        case kClassLongData:
        case kClassTextData: return kFrameOnly;
        case kClassDownload: return (stage == 0 || followerStage) ? kAckNakOnly : kDropAll;
        case kClassUpload:
            if (stage == 0) return {C, C, C, D};
            return followerStage ? kFrameOnly : kDropAll;
        default: return kDropAll;
    }
}

FirstByte FirstByteAction(FirstByteRule const &rule, std::uint8_t b) {
    switch (b) {
        case kEot: return rule.eot;
        case kAck: return rule.ack;
        case kNak: return rule.nak;
        case kStx: return rule.stx;
        default: return FirstByte::Drop;
    }
}

// The check at ETX of a frame of length L standing in the reply.
bool FrameComplete(ExchangeRecord const &c, std::uint8_t replyClass, std::uint16_t L) {
    std::uint8_t const *r = c.reply;
    auto sumHolds = [&] { return FrameSumHolds(r, L); };
    bool const echo = L >= 3 && r[2] == c.lastCommand;
    switch (replyClass) {
        case kClassPoll: return L >= 5 && sumHolds();
        case kClassBell: return L == 2;
        case kClassDebug: return L >= 5 && r[1] == kEsc && sumHolds();
        case kClassFlag:
        case kClassAckNakOrFlag: return L == 7 && echo && r[3] <= 1 && sumHolds();
        case kClassThreeFlags: return L >= 7 && echo && r[3] <= 2 && sumHolds();
        case kClassData: return L >= 6 && echo && sumHolds();
        case kClassLongData:
        case kClassTextData: return L >= 7 && echo && sumHolds();
        case kClassUpload: return L >= 6 && sumHolds();
        default: return false;
    }
}
}  // namespace

bool FrameSumHolds(std::uint8_t const *frame, std::uint16_t L) {
    return L >= 4 && ChecksumMatches({frame + 1, std::size_t(L - 4)}, frame + L - 3, 0);
}

std::uint8_t CurrentReplyClass(ExchangeRecord const &c) {
    if (c.lastCommand < 0x80) return ReplyClass(c.lastCommand);
    return c.lastCommand == 0x80 ? kClassDebug : kClassNone;
}

std::uint8_t RecognizeReplyByte(ExchangeRecord &c, std::uint8_t b) {
    std::uint8_t const replyClass = CurrentReplyClass(c);
    if (c.replyLength >= kReplyRoom) {
        // The byte in hand is then judged as a first byte.
        c.replyLength = 0;  // a frame that fills the buffer is dropped
    }
    if (c.replyLength == 0) {
        switch (FirstByteAction(FirstByteRuleFor(replyClass, c.replyStage), b)) {
            case FirstByte::Drop: return 0;
            case FirstByte::Start:
                c.reply[0] = kStx;
                c.replyLength = 1;
                return 0;
            case FirstByte::Complete:
                c.reply[0] = b;
                c.replyLength = 1;
                c.replyStage = replyClass;
                return 1;
        }
    }
    // An STX restarts the frame, except where position 3 may hold the value 2.
    bool const stxIsData = (replyClass == kClassDebug || replyClass == kClassThreeFlags) && c.replyLength == 3;
    // Emptying the record makes the store below put this STX at position 0. With STX, ESC and the
    // echo held, replyLength is 3, and for the two excepted classes a 2 is kept as data.
    if (b == kStx && !stxIsData) {
        c.replyLength = 0;
    }
    c.reply[c.replyLength++] = b;
    if (b != kEtx) return 0;
    if (FrameComplete(c, replyClass, c.replyLength)) {
        c.replyStage = replyClass;
        return 1;
    }
    // Only the length is cleared: Feed notices the rejected frame by it, and the trace still reads
    // the bytes.
    c.replyLength = 0;
    return 0;
}

StatusCode AckNakStatus(ExchangeRecord const &c, StatusCode status) {
    if (status != kReplyReceived) return status;
    ReplyView const reply(c);
    if (reply.IsLone(kAck)) return kAcknowledged;
    if (reply.IsLone(kNak)) return kRefused;
    return kBadReply;
}

StatusCode FlagByteStatus(ExchangeRecord const &c, StatusCode status) {
    if (status != kReplyReceived) return status;
    ReplyView const reply(c);
    if (reply.Length() != 7) return kBadReply;
    if (reply.Flag() == 0) return kFlag0;
    if (reply.Flag() == 1) return kFlag1;
    return kBadReply;
}

}  // namespace quelto
