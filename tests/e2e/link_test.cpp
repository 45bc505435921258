// Poll, bell, acknowledgements, the debug frame, raw I/O and the timing of
// exchanges, against the simulator over every kind of line.
#include <algorithm>
#include <cstring>

#include "platform/os.h"
#include "tests/e2e/line.h"

namespace e2e {
namespace {

class AnyLine : public LineTest {};
class SerialLine : public LineTest {};
class TcpLine : public LineTest {};
class DirectTcp : public LineTest {};

INSTANTIATE_TEST_SUITE_P(E2E, AnyLine, testing::Values(LinkKind::Serial, LinkKind::Tcp, LinkKind::Ser2net), LinkName);
INSTANTIATE_TEST_SUITE_P(E2E, SerialLine, testing::Values(LinkKind::Serial), LinkName);
INSTANTIATE_TEST_SUITE_P(E2E, TcpLine, testing::Values(LinkKind::Tcp, LinkKind::Ser2net), LinkName);
INSTANTIATE_TEST_SUITE_P(E2E, DirectTcp, testing::Values(LinkKind::Tcp), LinkName);

// Slack for the upper bound of a measured wait (a loaded machine, Wine).
constexpr double kSlackMs = 400;
// The simulator stamps a byte when it gets to read it, so a gap it measures
// may come out a little short when it was busy at the first byte.
constexpr double kGapSlackMs = 2;

std::vector<Request> OfKind(std::vector<Request> const &all, std::string const &kind) {
    std::vector<Request> out;
    for (Request const &r : all) {
        if (r.kind == kind) out.push_back(r);
    }
    return out;
}

TEST_P(AnyLine, PollWithNothingToSend) {
    Open();
    std::uint8_t data[256];
    std::uint8_t length = 77;
    EXPECT_EQ(q.Quelto_POLL(h, kAddr, data, &length), QUELTO_NOTHING_TO_SEND);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(sim->Rx(), Hex("0281"));
}

TEST_P(AnyLine, PolledDataIsDecodedAndAcknowledged) {
    Open();
    sim->Cmd("queue 1 410d5c00ff");
    std::uint8_t data[256];
    std::uint8_t length = 0;
    ASSERT_EQ(q.Quelto_POLL(h, kAddr, data, &length), QUELTO_REPLY_RECEIVED);
    EXPECT_EQ(Bytes(data, data + length), Hex("410d5c00ff"));
    // Refused: the terminal sends it again; acknowledged: it is gone.
    q.Quelto_NAK(h, kAddr);
    ASSERT_EQ(q.Quelto_POLL(h, kAddr, data, &length), QUELTO_REPLY_RECEIVED);
    EXPECT_EQ(length, 5);
    q.Quelto_ACK(h, kAddr);
    EXPECT_EQ(q.Quelto_POLL(h, kAddr, data, &length), QUELTO_NOTHING_TO_SEND);
    EXPECT_EQ(sim->Rx(), Hex("0281"
                             "15"
                             "0281"
                             "06"
                             "0281"));
}

TEST_P(AnyLine, BellAndTheAddressByte) {
    Open();
    EXPECT_EQ(q.Quelto_BELL(h, kAddr), QUELTO_REPLY_RECEIVED);
    EXPECT_EQ(q.Quelto_BELL(h, kOtherAddr), QUELTO_REPLY_RECEIVED);
    q.Quelto_Delay(h, 300);
    EXPECT_EQ(q.Quelto_BELL(h, kNobody), QUELTO_NO_REPLY);  // only its own address answers
    EXPECT_EQ(sim->Rx(), Hex("0781"
                             "0782"
                             "0783"));
}

TEST_P(AnyLine, EscapeRequestOnTheWire) {
    Open();
    EXPECT_EQ(q.Quelto_ESC_A(h, kAddr), QUELTO_ACKNOWLEDGED);
    EXPECT_EQ(sim->Rx(), Hex("021b414d4f81"));
    sim->Clear();
    std::uint8_t const k = 0x31;
    EXPECT_EQ(q.Quelto_ESC_K(h, kAddr, k), QUELTO_FLAG_0);
    EXPECT_EQ(sim->Rx(), Hex("021b4b31414b81"));
}

TEST_P(AnyLine, DebugFrame) {
    Open();
    sim->Cmd("reply 1 esc:v escframe v 312e30");
    std::uint8_t body[256] = {'v'};
    std::uint8_t length = 1;
    ASSERT_EQ(q.Quelto_DBG(h, kAddr, body, &length), QUELTO_REPLY_RECEIVED);
    EXPECT_EQ(Bytes(body, body + length), Hex("1b76312e30"));
    // A lone NAK is a result of its own.
    sim->Cmd("reply 1 esc:v nak");
    length = 1;
    body[0] = 'v';
    EXPECT_EQ(q.Quelto_DBG(h, kAddr, body, &length), QUELTO_REFUSED);
    EXPECT_EQ(length, 0);
    // Too long, or empty: refused before anything is sent.
    sim->Clear();
    length = 251;
    EXPECT_EQ(q.Quelto_DBG(h, kAddr, body, &length), QUELTO_DATA_TOO_LONG);
    EXPECT_EQ(length, 251);
    length = 0;
    EXPECT_EQ(q.Quelto_DBG(h, kAddr, body, &length), QUELTO_BAD_REPLY);
    EXPECT_EQ(sim->Rx(), Bytes{});
}

TEST_P(AnyLine, RepliesThatArriveInPiecesOrAfterJunk) {
    Open();
    for (char const *modifier : {"split=3:80", "trickle=15", "junk=414243", "junk=021b42", "delay=150"}) {
        sim->Cmd(std::string("reply 1 esc:B flag B 0 ") + modifier);
        std::uint8_t const data = 0x41;
        EXPECT_EQ(q.Quelto_ESC_B(h, kAddr, &data, 1), QUELTO_FLAG_0) << modifier;
    }
}

TEST_P(AnyLine, ADamagedReplyIsNoReply) {
    Open();
    q.Quelto_Delay(h, 400);
    sim->Cmd("reply 1 esc:B badsum 1b4200");
    std::uint8_t const data = 0x41;
    double const start = NowMs();
    EXPECT_EQ(q.Quelto_ESC_B(h, kAddr, &data, 1), QUELTO_NO_REPLY);
    double const took = NowMs() - start;
    EXPECT_GE(took, 399);
    EXPECT_LT(took, 400 + kSlackMs);
}

TEST_P(AnyLine, StaleBytesNeverReachTheNextExchange) {
    Open();
    // Two stray EOTs behind the ACK would answer the next poll if they were kept.
    sim->Cmd("reply 1 esc:A raw 060404");
    sim->Cmd("queue 1 4142");
    EXPECT_EQ(q.Quelto_ESC_A(h, kAddr), QUELTO_ACKNOWLEDGED);
    std::uint8_t data[256];
    std::uint8_t length = 0;
    quelto::os::SleepMs(200);  // the stray bytes have arrived before the poll goes out
    EXPECT_EQ(q.Quelto_POLL(h, kAddr, data, &length), QUELTO_REPLY_RECEIVED);
    EXPECT_EQ(Bytes(data, data + length), Hex("4142"));
}

TEST_P(AnyLine, EveryByteValueRoundTripsThroughPollAndEscNine) {
    Open();
    Bytes all(256);
    for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    // Pieces whose escaped form fits a frame whatever their bytes.
    for (std::size_t first = 0; first < 256; first += 124) {
        std::size_t const n = std::min<std::size_t>(124, 256 - first);
        Bytes const piece(all.begin() + static_cast<std::ptrdiff_t>(first),
                          all.begin() + static_cast<std::ptrdiff_t>(first + n));
        sim->Cmd("queue 1 " + ToHex(piece));
        std::uint8_t data[256];
        std::uint8_t length = 0;
        ASSERT_EQ(q.Quelto_POLL(h, kAddr, data, &length), QUELTO_REPLY_RECEIVED);
        EXPECT_EQ(Bytes(data, data + length), piece);
        q.Quelto_ACK(h, kAddr);
        // The terminal echoes what ESC 9 carries.
        std::memcpy(data, piece.data(), n);
        length = static_cast<std::uint8_t>(n);
        ASSERT_EQ(q.Quelto_ESC_9(h, kAddr, data, &length), QUELTO_REPLY_RECEIVED);
        EXPECT_EQ(Bytes(data, data + length), piece);
    }
}

TEST_P(AnyLine, OversizedRepliesNeitherOverrunNorArriveCutShort) {
    Open();
    std::uint8_t area[600];
    std::uint8_t length = 0;
    // 300 plain bytes decode to more than a poll can hand over.
    sim->Cmd("reply 1 poll frame " + ToHex(Bytes(300, 'A')));
    std::memset(area, 0xEE, sizeof area);
    length = 9;
    EXPECT_EQ(q.Quelto_POLL(h, kAddr, area, &length), QUELTO_BAD_REPLY);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(area[252], 0xEE);
    // 300 escaped bytes decode to 150: delivered whole.
    std::string escaped;
    for (int i = 0; i < 150; ++i) escaped += "5c80";
    sim->Cmd("reply 1 poll frame " + escaped);
    ASSERT_EQ(q.Quelto_POLL(h, kAddr, area, &length), QUELTO_REPLY_RECEIVED);
    EXPECT_EQ(length, 150);
    EXPECT_EQ(Bytes(area, area + length), Bytes(150, 0x00));
    // A debug reply body past 255 bytes does not fit its one-byte length.
    sim->Cmd("reply 1 esc:v escframe v " + ToHex(Bytes(300, 'x')));
    std::memset(area, 0xEE, sizeof area);
    area[0] = 'v';
    length = 1;
    EXPECT_EQ(q.Quelto_DBG(h, kAddr, area, &length), QUELTO_BAD_REPLY);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(area[255], 0xEE);
}

TEST_P(AnyLine, RawSendAndReceive) {
    Open();
    // The request bytes of ESC A to address 1, sent raw: the terminal answers.
    Bytes const request = Hex("021b414d4f81");
    EXPECT_EQ(q.Quelto_Send(h, request.data(), static_cast<std::uint32_t>(request.size()), 500), request.size());
    std::uint8_t buffer[32];
    EXPECT_EQ(q.Quelto_Recv(h, buffer, 1, 1000), 1);
    EXPECT_EQ(buffer[0], 0x06);
    EXPECT_EQ(sim->Rx(), request);
    // Ten bytes waiting, four asked for: four at once, the rest stays.
    sim->Cmd("reply 1 esc:A raw 30313233343536373839");
    q.Quelto_Send(h, request.data(), static_cast<std::uint32_t>(request.size()), 500);
    quelto::os::SleepMs(300);
    double start = NowMs();
    EXPECT_EQ(q.Quelto_Recv(h, buffer, 4, 1000), 4);
    EXPECT_LT(NowMs() - start, 100);
    EXPECT_EQ(Bytes(buffer, buffer + 4), Hex("30313233"));
    EXPECT_EQ(q.Quelto_Recv(h, buffer, 10, 300), 6);
    // Silence: nothing after the limit.
    start = NowMs();
    EXPECT_EQ(q.Quelto_Recv(h, buffer, 4, 200), 0);
    double const took = NowMs() - start;
    EXPECT_GE(took, 199);
    EXPECT_LT(took, 200 + kSlackMs);
}

TEST_P(AnyLine, ConnectAgainKeepsAWorkingLine) {
    Open();
    EXPECT_EQ(q.Quelto_Connect(h), 1);
    EXPECT_EQ(q.Quelto_BELL(h, kAddr), QUELTO_REPLY_RECEIVED);
    q.Quelto_Disconnect(h);
    q.Quelto_Delay(h, 200);
    EXPECT_NE(q.Quelto_BELL(h, kAddr), QUELTO_REPLY_RECEIVED);
    EXPECT_EQ(q.Quelto_Connect(h), 1);
    EXPECT_EQ(q.Quelto_BELL(h, kAddr), QUELTO_REPLY_RECEIVED);
}

// Two ACK bytes in a row: the second leaves after the 75 ms pause of the
// first and the turnaround wait before it.
double AckGapMs(Product const &q, QueltoHandle h, Sim &sim) {
    sim.Clear();
    q.Quelto_ACK(h, kAddr);
    q.Quelto_ACK(h, kAddr);
    std::vector<Request> const acks = OfKind(sim.Requests(), "ack");
    if (acks.size() != 2) {
        ADD_FAILURE() << "expected two acknowledgements, saw " << acks.size();
        return 0;
    }
    return static_cast<double>(acks[1].t - acks[0].t) / 1e6;
}

// The gap as the simulator sees it, three times: a simulator that reads the
// first byte late (a loaded machine) sees one gap short, but not every one;
// a library that waits too little or too long does so each time.
struct AckGaps {
    double shortest;
    double longest;
};
AckGaps AckGapsMs(Product const &q, QueltoHandle h, Sim &sim) {
    AckGaps g{1e9, 0};
    for (int i = 0; i < 3; ++i) {
        double const gap = AckGapMs(q, h, sim);
        g.shortest = std::min(g.shortest, gap);
        g.longest = std::max(g.longest, gap);
    }
    return g;
}

TEST_P(SerialLine, TurnaroundByBaudRateAndNoneUnderAnOverride) {
    struct Case {
        char baud;
        double turnaroundMs;
    };
    Open();
    for (Case const c : {Case{'5', 26}, Case{'2', 138}, Case{'B', 11}}) {
        ASSERT_EQ(
            q.Quelto_SetupEx(h, static_cast<std::uint32_t>(line->com), static_cast<std::uint32_t>(c.baud), '1', 'N'),
            1);
        AckGaps const gap = AckGapsMs(q, h, *sim);
        EXPECT_GE(gap.longest, 75 + c.turnaroundMs - kGapSlackMs) << c.baud;
        EXPECT_LT(gap.shortest, 75 + c.turnaroundMs + 150) << c.baud;
    }
    q.Quelto_Delay(h, 500);
    AckGaps const gap = AckGapsMs(q, h, *sim);
    EXPECT_GE(gap.longest, 75 - kGapSlackMs);
    EXPECT_LT(gap.shortest, 75 + 11);  // less than the shortest turnaround
}

// Only directly: a serial-to-network server in between forwards each byte
// with a jitter of its own, which blurs the gap the simulator sees.
TEST_P(DirectTcp, TurnaroundIsFiveMilliseconds) {
    Open();
    AckGaps const gap = AckGapsMs(q, h, *sim);
    EXPECT_GE(gap.longest, 75 + 5 - kGapSlackMs);
    EXPECT_LT(gap.shortest, 75 + 5 + 150);
}

TEST_P(SerialLine, ReplyTimeoutByBaudRate) {
    struct Case {
        char baud;
        double timeoutMs;
        double turnaroundMs;
    };
    Open();
    for (Case const c : {Case{'7', 2300, 14}, Case{'B', 2020, 11}}) {
        ASSERT_EQ(
            q.Quelto_SetupEx(h, static_cast<std::uint32_t>(line->com), static_cast<std::uint32_t>(c.baud), '1', 'N'),
            1);
        double const start = NowMs();
        EXPECT_EQ(q.Quelto_BELL(h, kNobody), QUELTO_NO_REPLY);
        double const took = NowMs() - start;
        EXPECT_GE(took, c.timeoutMs + c.turnaroundMs - 1) << c.baud;
        EXPECT_LT(took, c.timeoutMs + c.turnaroundMs + kSlackMs) << c.baud;
    }
    // An override is the whole wait.
    q.Quelto_Delay(h, 500);
    double const start = NowMs();
    EXPECT_EQ(q.Quelto_BELL(h, kNobody), QUELTO_NO_REPLY);
    double const took = NowMs() - start;
    EXPECT_GE(took, 499);
    EXPECT_LT(took, 500 + kSlackMs);
}

TEST_P(SerialLine, SetupAppliesAtOnceAndAPortOpensOnce) {
    Open();
    EXPECT_EQ(q.Quelto_Setup(h, static_cast<std::uint32_t>('0' + line->comDigit), '8', '2', 'E'), 1);
    EXPECT_EQ(q.Quelto_BELL(h, kAddr), QUELTO_REPLY_RECEIVED);
    // No sharing: a second handle cannot open the port while the first has it.
    // (Windows serial drivers and the Linux library refuse it; Wine opens a
    // character device as often as asked, so there it cannot be shown.)
    QueltoHandle other = q.Quelto_Create();
    ASSERT_EQ(q.Quelto_SetupEx(other, static_cast<std::uint32_t>(line->com), '7', '1', 'N'), 1);
    if (!UnderWine()) {
        EXPECT_EQ(q.Quelto_Connect(other), 0);
    }
    q.Quelto_Disconnect(h);
    EXPECT_EQ(q.Quelto_Connect(other), 1);
    EXPECT_EQ(q.Quelto_BELL(other, kAddr), QUELTO_REPLY_RECEIVED);
    q.Quelto_Destroy(other);
    // A port that does not exist.
    EXPECT_EQ(q.Quelto_SetupEx(h, 250, '7', '1', 'N'), 1);
    EXPECT_EQ(q.Quelto_Connect(h), 0);
}

// An unplugged USB adapter: the device hangs up under the open port. Nothing
// can arrive any more; the waits keep their times and cost no CPU.
TEST_P(SerialLine, AVanishedDeviceCostsNoCpuWhileTheWaitsRunOut) {
    constexpr double kCpuBudgetMs = 100;  // for a whole second of waiting
    Open();
    sim->Cmd("hangup");
    std::uint8_t buffer[16];
    double start = NowMs();
    std::uint64_t cpu = quelto::os::ProcessCpuNs();
    EXPECT_EQ(q.Quelto_Recv(h, buffer, 10, 1000), 0);
    double took = NowMs() - start;
    EXPECT_LT(static_cast<double>(quelto::os::ProcessCpuNs() - cpu) / 1e6, kCpuBudgetMs);
    EXPECT_GE(took, 999);
    EXPECT_LT(took, 1000 + kSlackMs);

    // The line drops 300 ms into the wait for a reply: no reply at the time-out.
    ASSERT_EQ(q.Quelto_Connect(h), 1);
    sim->Cmd("hangup 300");
    start = NowMs();
    cpu = quelto::os::ProcessCpuNs();
    std::uint8_t length = 0;
    EXPECT_EQ(q.Quelto_POLL(h, kNobody, buffer, &length), QUELTO_NO_REPLY);
    took = NowMs() - start;
    EXPECT_LT(static_cast<double>(quelto::os::ProcessCpuNs() - cpu) / 1e6, kCpuBudgetMs);
    EXPECT_GE(took, 2300 + 14 - 1);
    EXPECT_LT(took, 2300 + 14 + kSlackMs);
}

// A reply begun, then the device vanishes: the wait still ends when the
// setting says, not later by as long as it had already run.
TEST_P(SerialLine, AReplyCutByAVanishedDeviceEndsWhenTheWaitSays) {
    Open();
    q.Quelto_Delay(h, 1500);
    sim->Cmd("reply 1 esc:B raw 021b4200");
    sim->Cmd("hangup 700");
    std::uint8_t reply[8];
    double const start = NowMs();
    EXPECT_EQ(q.Quelto_ESC_B(h, kAddr, reply, 0), QUELTO_NO_REPLY);
    double const took = NowMs() - start;
    EXPECT_GE(took, 1500 - 1);
    EXPECT_LT(took, 1500 + kSlackMs);
}

// Socket waits of 2^31 ms and more, as the settings allow: each is as long
// as it says, so a reply after 200 ms is waited for and taken.
TEST_P(TcpLine, WaitsOfTwoToTheThirtyFirstMillisecondsAndMore) {
    struct Case {
        bool seconds;  // Quelto_TcpIp, else Quelto_TcpIpEx
        char const *timeout;
    };
    for (Case const c : {Case{true, "4294967"}, Case{false, "-1"}, Case{false, "2147483648"}, Case{true, "-1"}}) {
        auto const configure = c.seconds ? q.Quelto_TcpIp : q.Quelto_TcpIpEx;
        ASSERT_EQ(configure(h, "127.0.0.1", line->tcpPort.c_str(), c.timeout), 1) << c.timeout;
        ASSERT_EQ(q.Quelto_Connect(h), 1);
        sim->Cmd("sticky 1 bell frame - delay=200");
        EXPECT_EQ(q.Quelto_BELL(h, kAddr), QUELTO_REPLY_RECEIVED) << c.timeout;
        q.Quelto_Disconnect(h);
    }
    Open();
    q.Quelto_Delay(h, 0x80000000u);
    EXPECT_EQ(q.Quelto_BELL(h, kAddr), QUELTO_REPLY_RECEIVED);
    // The raw calls with limits of 2^31 ms and more.
    Bytes const bell = Hex("0781");
    EXPECT_EQ(q.Quelto_Send(h, bell.data(), 2, 0x80000000u), 2);
    std::uint8_t reply[2] = {};
    EXPECT_EQ(q.Quelto_Recv(h, reply, 2, 0xFFFFFFFFu), 2);
    EXPECT_EQ(Bytes(reply, reply + 2), Hex("0203"));
}

TEST_P(TcpLine, TheWaitIsPerPieceOfTheReply) {
    Open("300");
    // Seven bytes, 100 ms apart: longer than the wait in all, never in one piece.
    sim->Cmd("reply 1 esc:B flag B 0 trickle=100");
    std::uint8_t const data = 0x41;
    EXPECT_EQ(q.Quelto_ESC_B(h, kAddr, &data, 1), QUELTO_FLAG_0);
    sim->Cmd("reply 1 esc:B flag B 0 trickle=450");
    EXPECT_EQ(q.Quelto_ESC_B(h, kAddr, &data, 1), QUELTO_NO_REPLY);
}

TEST_P(TcpLine, ConfigurationIsRefusedWhileConnected) {
    Open();
    EXPECT_EQ(q.Quelto_TcpIpEx(h, "127.0.0.1", line->tcpPort.c_str(), "500"), 0);
    EXPECT_EQ(q.Quelto_Setup(h, '1', '7', '1', 'N'), 0);
    EXPECT_EQ(q.Quelto_BELL(h, kAddr), QUELTO_REPLY_RECEIVED);  // still on TCP
}

TEST_P(DirectTcp, AnAdapterThatClosesEndsTheWaitAtOnce) {
    Open("3000");
    sim->Cmd("reply 1 esc:A silence close");
    double start = NowMs();
    EXPECT_EQ(q.Quelto_ESC_A(h, kAddr), QUELTO_SOCKET_ERROR);
    EXPECT_LT(NowMs() - start, 1500);
    std::uint8_t buffer[8];
    start = NowMs();
    EXPECT_EQ(q.Quelto_Recv(h, buffer, 8, 3000), 0);
    EXPECT_LT(NowMs() - start, 1500);
}

TEST_P(DirectTcp, ConnectFailsFastWhenNothingListens) {
    QueltoHandle other = q.Quelto_Create();
    // Port 1 on loopback: refused at once.
    ASSERT_EQ(q.Quelto_TcpIpEx(other, "127.0.0.1", "1", "1000"), 1);
    double const start = NowMs();
    EXPECT_EQ(q.Quelto_Connect(other), 0);
    EXPECT_LT(NowMs() - start, 1000 + kSlackMs);
    q.Quelto_Destroy(other);
}

}  // namespace
}  // namespace e2e
