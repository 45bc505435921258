#include <gtest/gtest.h>

#include <vector>

#include "protocol/reply_recognizer.h"
#include "records/exchange_record.h"

using namespace quelto;
using Bytes = std::vector<std::uint8_t>;

namespace {
// A reply frame around body, with its checksum (seed 0).
Bytes Frame(Bytes const &body) {
    // The sum starts with the body length, and its low eight bits are kept. For the body 1B 42 00
    // it is 3 + 1B + 42 = 60 hex, sent as 46 40.
    unsigned s = static_cast<unsigned>(body.size());
    for (std::uint8_t b : body) s += b;
    s &= 0xFF;
    Bytes f{0x02};
    f.insert(f.end(), body.begin(), body.end());
    // The high half goes first. Adding 0x40 keeps both checksum bytes within 0x40 to 0x4F, so
    // neither can look like STX or ETX.
    f.push_back(static_cast<std::uint8_t>(0x40 + (s >> 4)));
    f.push_back(static_cast<std::uint8_t>(0x40 + (s & 15)));
    f.push_back(0x03);
    return f;
}

Bytes Cat(Bytes a, Bytes const &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Outcome {
    int completedAt;  // index of the byte that completed the reply, or -1
    Bytes reply;
    std::uint8_t stage;
};

// Stops at the first byte that completes a reply and leaves the rest of the stream unfed. The
// record belongs to the caller, so a second call goes on from the state the first one left.
Outcome Feed(ExchangeRecord &c, Bytes const &stream) {
    for (std::size_t i = 0; i < stream.size(); ++i) {
        if (RecognizeReplyByte(c, stream[i])) {
            return {static_cast<int>(i), Bytes(c.reply, c.reply + c.replyLength), c.replyStage};
        }
    }
    return {-1, {}, c.replyStage};
}

// All other fields start at zero, so the recognizer begins with an empty reply buffer.
ExchangeRecord Pending(std::uint8_t lastCommand, std::uint8_t stage = 0) {
    ExchangeRecord c{};
    c.lastCommand = lastCommand;
    c.replyStage = stage;
    return c;
}

struct Case {
    char const *what;
    std::uint8_t lastCommand;
    std::uint8_t stage;
    Bytes stream;
    int completedAt;
    Bytes reply;  // what stands in the record on completion
};

// A whole reply written out by hand, so that the expected checksum does not rest on Frame alone.
Bytes const kFlagB0{0x02, 0x1B, 0x42, 0x00, 0x46, 0x40, 0x03};
}  // namespace

TEST(RecognizeReplyByte, CompletesOnlyTheRepliesOfEachClass) {
    // Four body bytes and four of framing make eight, so the ETX that completes it has index 7.
    Bytes const jFlag2 = Frame({0x1B, 'J', 0x02, 'x'});
    // STX is at index 0, the body at 1 to 300, the checksum at 301 and 302 and the ETX at 303,
    // where the case expects completion.
    Bytes const long300 = Frame(Bytes(300, 'a'));
    // The expected index counts dropped bytes too. In the second case the EOT is index 0, the
    // five-byte frame takes 1 to 5 and the ACK completes at 6. An index of -1 means that the whole
    // stream passed without a reply.
    std::vector<Case> const cases = {
        {"class 3: NAK alone", 'A', 0, {0x15}, 0, {0x15}},
        {"class 3: EOT and frames dropped", 'A', 0, Cat(Cat({0x04}, Frame({'a'})), {0x06}), 6, {0x06}},
        {"poll: junk dropped, EOT completes", 0x02, 0, {0x41, 0x04}, 1, {0x04}},
        {"poll: frame", 0x02, 0, {0x02, 0x41, 0x44, 0x42, 0x03}, 4, {0x02, 0x41, 0x44, 0x42, 0x03}},
        {"poll: bad checksum discarded, then EOT", 0x02, 0, {0x02, 0x41, 0x44, 0x43, 0x03, 0x04}, 5, {0x04}},
        {"poll: body shorter than one byte discarded", 0x02, 0, {0x02, 0x40, 0x40, 0x03, 0x06}, 4, {0x06}},
        {"poll: a body past 255 bytes", 0x02, 0, long300, 303, long300},
        {"bell: STX ETX", 0x07, 0, {0x06, 0x02, 0x03}, 2, {0x02, 0x03}},
        {"bell: a body is no bell reply", 0x07, 0, {0x02, 0x41, 0x03, 0x02, 0x03}, 4, {0x02, 0x03}},
        {"flag: B with flag 0", 'B', 0, kFlagB0, 6, kFlagB0},
        {"flag: wrong echo discarded", 'B', 0, Cat(Frame({0x1B, 'C', 0x00}), {0x06}), -1, {}},
        {"flag: flag 2 discarded", 'B', 0, Frame({0x1B, 'B', 0x02}), -1, {}},
        {"flag: 8 bytes discarded", 'B', 0, Frame({0x1B, 'B', 0x00, 0x00}), -1, {}},
        {"STX restarts a frame", 'B', 0, Cat({0x02, 0x1B}, kFlagB0), 8, kFlagB0},
        {"J: STX in position 3 is the flag 2", 'J', 0, jFlag2, 7, jFlag2},
        {"debug: STX in position 3 is data", 0x80, 0, Frame({0x1B, 'v', 0x02}), 6, Frame({0x1B, 'v', 0x02})},
        {"debug: body must begin with ESC", 0x80, 0, Cat(Frame({'v', 'v'}), {0x06}), 6, {0x06}},
        {"data 9: six bytes with the echo", '9', 0, Frame({0x1B, '9'}), 5, Frame({0x1B, '9'})},
        {"data I: six bytes are too short", 'I', 0, Cat(Frame({0x1B, 'I'}), Frame({0x1B, 'I', 1})), 12,
         Frame({0x1B, 'I', 1})},
        {"P: ACK or a flag frame", 'P', 0, {0x06}, 0, {0x06}},
        {"U: EOT accepted", 'U', 0, {0x04}, 0, {0x04}},
        {"U then Y: EOT dropped, any letter", 'U', 'Y', Cat({0x04}, Frame({0x1B, 'Q', 'd'})), 7,
         Frame({0x1B, 'Q', 'd'})},
        {"L then Y: ACK, no frames", 'L', 'Y', Cat(Frame({0x1B, 'Y'}), {0x15}), 6, {0x15}},
        {"after a modem command everything is dropped", 0, 0, Cat({0x06, 0x04}, Frame({0x1B, 'A'})), -1, {}},
        {"no class above 0x80", 0x81, 0, {0x06, 0x02, 0x03}, -1, {}},
    };
    for (Case const &t : cases) {
        // A new record for each case keeps the remains of a discarded frame from reaching the next
        // one.
        ExchangeRecord c = Pending(t.lastCommand, t.stage);
        Outcome const o = Feed(c, t.stream);
        EXPECT_EQ(o.completedAt, t.completedAt) << t.what;
        if (t.completedAt >= 0) {
            EXPECT_EQ(o.reply, t.reply) << t.what;
        }
    }
}

TEST(RecognizeReplyByte, CompletionSetsTheStageToTheClass) {
    ExchangeRecord c = Pending('L', 'Y');
    // The stage was 'Y' before this byte, so the value checked next can only come from the
    // completion.
    ASSERT_EQ(Feed(c, {0x06}).completedAt, 0);
    EXPECT_EQ(c.replyStage, 0x93);
    c = Pending(0x80);
    ASSERT_EQ(Feed(c, Frame({0x1B, 'v'})).completedAt, 5);
    EXPECT_EQ(c.replyStage, 0x80);
}

TEST(RecognizeReplyByte, AFullBufferStartsAgainFromTheNextByte) {
    ExchangeRecord c = Pending(0x80);
    Bytes stream{0x02};
    // The size includes the STX, so 511 letters follow it and the stream is exactly 512 bytes
    // long.
    stream.resize(512, 'a');  // fills the buffer without an ETX
    EXPECT_EQ(Feed(c, stream).completedAt, -1);
    // Filling the buffer does not reset the length; that happens only when the next byte comes.
    EXPECT_EQ(c.replyLength, 512);
    // The next byte is a first byte again: an ACK completes at once.
    EXPECT_EQ(Feed(c, {0x06}).completedAt, 0);
    // A length of 1 shows that the ACK went to the start of the buffer and not behind the old
    // bytes.
    EXPECT_EQ(c.replyLength, 1);
}

TEST(ReplyStatus, AckNakAndFlagMapping) {
    struct M {
        Bytes reply;
        std::uint8_t ackNak, flag;
    };
    std::vector<M> const cases = {
        {{0x06}, 4, 0x80},
        {{0x15}, 5, 0x80},
        {{0x04}, 0x80, 0x80},
        {kFlagB0, 0x80, 6},
        {Frame({0x1B, 'B', 0x01}), 0x80, 7},
        {Frame({0x1B, 'B', 0x02}), 0x80, 0x80},
    };
    for (M const &m : cases) {
        ExchangeRecord c{};
        std::copy(m.reply.begin(), m.reply.end(), c.reply);
        c.replyLength = static_cast<std::uint16_t>(m.reply.size());
        EXPECT_EQ(AckNakStatus(c, kReplyReceived), m.ackNak);
        EXPECT_EQ(FlagByteStatus(c, kReplyReceived), m.flag);
        // Any other status passes through unchanged.
        EXPECT_EQ(AckNakStatus(c, kNoReply), kNoReply);
        EXPECT_EQ(FlagByteStatus(c, kSocketFailure), kSocketFailure);
    }
}
