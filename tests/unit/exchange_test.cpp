// The rules of an exchange, on a scripted line: the order of the bytes, where
// input is cleared, the turnaround and the reply waits of each link.
#include <gtest/gtest.h>

#include "commands/commands.h"
#include "include/quelto.h"
#include "link/raw_io.h"
#include "link/reply_wait.h"
#include "platform/os.h"
#include "tests/unit/handle.h"
#include "tests/unit/scripted_link.h"

using namespace quelto;
using scripted::Bytes;
using scripted::Hex;
using scripted::Piece;
using scripted::ScriptedLink;

namespace {
// Timing bounds that hold on a loaded machine.
constexpr double kEarlyMs = 1;
constexpr double kLateMs = 60;

struct SerialHandle : TestHandle {
    SerialHandle() { Quelto_Setup(h, '1', '7', '1', 'N'); }  // 9600 bit/s: 14 ms turnaround
};
struct TcpHandle : TestHandle {
    TcpHandle() { Quelto_TcpIpEx(h, "127.0.0.1", "4001", "100"); }
};
}  // namespace

TEST(Exchange, TheRequestIsCutWhereEachLinkSays) {
    struct Case {
        char const *what;
        ScriptedLink::Like like;
        bool escape;  // ESC A, else a poll
        char const *trace;
    };
    Case const cases[] = {
        // Serial: the last byte goes alone after a purge.
        {"serial escape", ScriptedLink::Like::Serial, true, "clear | write 02 | write 1b414d4f | clear | write 81"},
        {"serial poll", ScriptedLink::Like::Serial, false, "clear | write 02 | clear | write 81"},
        // TCP: the prefix, a drain, then the frame; a poll in one piece.
        {"tcp escape", ScriptedLink::Like::Tcp, true, "clear | write 02 | clear | write 1b414d4f81"},
        {"tcp poll", ScriptedLink::Like::Tcp, false, "clear | write 0281"},
    };
    for (Case const &k : cases) {
        TestHandle const h;
        if (k.like == ScriptedLink::Like::Serial) {
            Quelto_Setup(h.h, '1', '7', '1', 'N');
        } else {
            Quelto_TcpIpEx(h.h, "127.0.0.1", "4001", "100");
        }
        ScriptedLink link(h.c(), k.like);
        std::uint8_t data[256];
        std::uint8_t length = 0;
        if (k.escape) {
            link.On(Hex("021b414d4f81"), Hex("06"));
            EXPECT_EQ(EscA(h.c(), 1), kAcknowledged) << k.what;
        } else {
            link.On(Hex("0281"), Hex("04"));
            EXPECT_EQ(Poll(h.c(), 1, data, &length), kNothingToSend) << k.what;
        }
        EXPECT_EQ(link.Trace(), std::string(k.trace) + (k.escape ? " | read 06" : " | read 04")) << k.what;
    }
}

TEST(Exchange, TurnaroundBeforeTheRequestUnlessAnOverrideIsSet) {
    scripted::VirtualClock const clock;
    {
        SerialHandle const h;
        ScriptedLink link(h.c(), ScriptedLink::Like::Serial);
        link.On(Hex("0781"), Hex("0203"));
        EXPECT_EQ(Bell(h.c(), 1), kReplyReceived);
        double const gap = link.Gap("clear", "write");
        EXPECT_GE(gap, 14 - kEarlyMs);
        EXPECT_LT(gap, 14 + kLateMs);
    }
    {
        TcpHandle const h;
        ScriptedLink link(h.c(), ScriptedLink::Like::Tcp);
        link.On(Hex("0781"), Hex("0203"));
        EXPECT_EQ(Bell(h.c(), 1), kReplyReceived);
        EXPECT_GE(link.Gap("clear", "write"), 5 - kEarlyMs);
    }
    {
        SerialHandle const h;
        SetReplyWait(h.c(), 200u);
        ScriptedLink link(h.c(), ScriptedLink::Like::Serial);
        link.On(Hex("0781"), Hex("0203"));
        EXPECT_EQ(Bell(h.c(), 1), kReplyReceived);
        EXPECT_LT(link.Gap("clear", "write"), 5);
    }
}

TEST(Exchange, WhatArrivesBeforeTheLastByteIsPurged) {
    SerialHandle const h;
    SetReplyWait(h.c(), 80u);
    ScriptedLink link(h.c(), ScriptedLink::Like::Serial);
    // An ACK that comes in while the frame is still going out is no answer to it.
    link.On(Hex("021b414d4f"), Hex("06"));
    EXPECT_EQ(EscA(h.c(), 1), kNoReply);
    EXPECT_EQ(link.Trace().find("read"), std::string::npos) << link.Trace();
}

TEST(Exchange, TheSerialReplyComesWithinOneWaitTheTcpReplyWithinOneWaitPerPiece) {
    scripted::VirtualClock const clock;
    // A flag frame in four pieces, 40 ms apart: 160 ms in all.
    Bytes const frame = Hex("021b4200464003");
    auto const pieces = [&](std::uint32_t gap) {
        return std::vector<Piece>{
            {gap, {frame[0], frame[1]}}, {gap, {frame[2], frame[3]}}, {gap, {frame[4], frame[5]}}, {gap, {frame[6]}}};
    };
    std::uint8_t const data = 0x41;
    {
        SerialHandle const h;
        SetReplyWait(h.c(), 100u);  // shorter than the whole reply
        ScriptedLink link(h.c(), ScriptedLink::Like::Serial);
        link.On(Hex("021b4241424281"), pieces(40));
        EXPECT_EQ(EscB(h.c(), 1, &data, 1), kNoReply);
    }
    {
        TcpHandle const h;  // 100 ms per piece: longer than any gap
        ScriptedLink link(h.c(), ScriptedLink::Like::Tcp);
        link.On(Hex("021b4241424281"), pieces(40));
        EXPECT_EQ(EscB(h.c(), 1, &data, 1), kFlag0);
    }
    {
        TcpHandle const h;
        ScriptedLink link(h.c(), ScriptedLink::Like::Tcp);
        link.On(Hex("021b4241424281"), pieces(150));
        std::uint32_t const start = os::TickCount();
        EXPECT_EQ(EscB(h.c(), 1, &data, 1), kNoReply);
        EXPECT_EQ(os::TickCount() - start, 5u + 100u);  // the turnaround, then one wait in vain
    }
}

TEST(Exchange, ShortWritesAndLinkFailures) {
    {
        // The write of the frame moves nothing: no reply, and the last byte is never sent.
        SerialHandle const h;
        ScriptedLink link(h.c(), ScriptedLink::Like::Serial);
        link.FailWritesFrom(2);
        EXPECT_EQ(EscA(h.c(), 1), kNoReply);
        EXPECT_EQ(link.Trace(), "clear | write 02 | write failed");
    }
    for (std::int32_t const end : {kReadFailed, kReadClosed}) {
        TcpHandle const h;
        ScriptedLink link(h.c(), ScriptedLink::Like::Tcp);
        link.On(Hex("0781"), {{10, {0x02}}, Piece{10, {}, end}});
        EXPECT_EQ(Bell(h.c(), 1), kSocketFailure) << end;
    }
}

TEST(RawReceive, TheLimitIsWholeOnSerialAndPerPieceOnTcp) {
    scripted::VirtualClock const clock;
    auto const trickle = [] { return std::vector<Piece>{{30, {0x31}}, {30, {0x32}}, {30, {0x33}}, {30, {0x34}}}; };
    std::uint8_t buffer[8];
    {
        SerialHandle const h;
        ScriptedLink link(h.c(), ScriptedLink::Like::Serial);
        link.On(Hex("ff"), trickle());
        std::uint8_t const poke = 0xFF;
        RawSend(h.c(), &poke, 1, 100);
        // A read that brings nothing ends the call once 80 ms have passed: two bytes by then.
        EXPECT_EQ(RawReceive(h.c(), buffer, 4, 80), 2);
    }
    {
        TcpHandle const h;
        ScriptedLink link(h.c(), ScriptedLink::Like::Tcp);
        link.On(Hex("ff"), trickle());
        std::uint8_t const poke = 0xFF;
        RawSend(h.c(), &poke, 1, 100);
        EXPECT_EQ(RawReceive(h.c(), buffer, 4, 80), 4);
        EXPECT_EQ(Bytes(buffer, buffer + 4), Hex("31323334"));
    }
}

// Noise that never makes a reply ends the wait on a link that waits per piece too.
TEST(Exchange, NoiseOnATcpLineEndsTheWait) {
    std::uint8_t const data = 0x41;
    {
        // Fast noise: four frames' worth of bytes.
        TcpHandle const h;
        ScriptedLink link(h.c(), ScriptedLink::Like::Tcp);
        link.On(Hex("021b4241424281"), std::vector<Piece>(200, Piece{2, Bytes(64, 'A')}));
        EXPECT_EQ(EscB(h.c(), 1, &data, 1), kNoReply);
        std::size_t reads = 0;
        for (auto const &e : link.Events()) reads += e.what.rfind("read", 0) == 0;
        EXPECT_EQ(reads, 2048u / 64u);
    }
    {
        // Slow noise, a byte every 900 ms under a wait of 1000 ms: given up after
        // the wait and 32480 ms more, on the virtual clock.
        os::UseVirtualClockForTests(true);
        TestHandle const h;
        Quelto_TcpIpEx(h.h, "127.0.0.1", "4001", "1000");
        ScriptedLink link(h.c(), ScriptedLink::Like::Tcp);
        link.On(Hex("021b4241424281"), std::vector<Piece>(100, Piece{900, {0x41}}));
        std::uint32_t const start = os::TickCount();
        EXPECT_EQ(EscB(h.c(), 1, &data, 1), kNoReply);
        std::uint32_t const took = os::TickCount() - start;
        os::UseVirtualClockForTests(false);
        EXPECT_GE(took, 5u + 1000u + 32480u);
        EXPECT_LT(took, 5u + 1000u + 32480u + 900u);
    }
    {
        // A byte every 9000 ms under a wait of 10000 ms: the last wait is cut
        // at the whole wait's end, not waited out whole (which would end at
        // the piece after it, at 45000 ms).
        os::UseVirtualClockForTests(true);
        TestHandle const h;
        Quelto_TcpIpEx(h.h, "127.0.0.1", "4001", "10000");
        ScriptedLink link(h.c(), ScriptedLink::Like::Tcp);
        link.On(Hex("021b4241424281"), std::vector<Piece>(10, Piece{9000, {0x41}}));
        std::uint32_t const start = os::TickCount();
        EXPECT_EQ(EscB(h.c(), 1, &data, 1), kNoReply);
        std::uint32_t const took = os::TickCount() - start;
        os::UseVirtualClockForTests(false);
        EXPECT_GE(took, 5u + 10000u + 32480u);
        EXPECT_LT(took, 5u + 10000u + 32480u + 100u);
    }
}
