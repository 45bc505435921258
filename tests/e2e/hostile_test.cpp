// Every call as a careless host makes it: null pointers, lengths at and past
// their limits, handles in every state. Each gets a result the header
// documents, writes nothing it should not, sends nothing it should not, and
// returns in its time.
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "tests/e2e/line.h"

namespace e2e {
namespace {

using Call = std::function<std::uint32_t()>;
struct Row {
    char const *what;
    Call call;
    std::uint32_t expected;
    std::uint32_t mask = 0xFFFF;  // the result's stated width
};

// A call whose result is of no interest (void calls): it must only return.
std::uint32_t Done(std::function<void()> const &f) {
    f();
    return 0;
}

void RunTable(std::vector<Row> const &rows) {
    for (Row const &r : rows) {
        double const start = NowMs();
        EXPECT_EQ(r.call() & r.mask, r.expected) << r.what;
        EXPECT_LT(NowMs() - start, 3000) << r.what << " took too long";
    }
}

// Areas the calls may write, filled with a pattern that must survive.
struct Areas {
    std::uint8_t data[300];
    std::uint8_t length = 0;
    FindContext find{};
    Areas() { std::memset(data, 0xEE, sizeof data); }
    bool Untouched() const {
        for (std::uint8_t const b : data) {
            if (b != 0xEE) return false;
        }
        return true;
    }
};

TEST(Hostile, ANullHandleIsRefusedByEveryCall) {
    Product const &q = Lib();
    QueltoHandle const n = nullptr;
    Areas a;
    std::uint32_t wait = 100;
    std::vector<Row> const rows = {
        {"Alloc without a place for the block", [&] { return q.Quelto_Alloc(nullptr) == nullptr ? 0u : 1u; }, 0},
        {"Release without a place for the block", [&] { return q.Quelto_Release(nullptr) == nullptr ? 0u : 1u; }, 0},
        {"Release of a null block",
         [&] {
             QueltoMemHandle none = nullptr;
             return q.Quelto_Release(&none) == nullptr && none == nullptr ? 0u : 1u;
         },
         0},
        {"Init", [&] { return q.Quelto_Init(n); }, 0},
        {"Done", [&] { return Done([&] { q.Quelto_Done(n); }); }, 0},
        {"Destroy", [&] { return Done([&] { q.Quelto_Destroy(n); }); }, 0},
        {"Setup", [&] { return q.Quelto_Setup(n, '1', '7', '1', 'N'); }, 0},
        {"SetupEx", [&] { return q.Quelto_SetupEx(n, 1, '7', '1', 'N'); }, 0},
        {"Connect", [&] { return q.Quelto_Connect(n); }, 0},
        {"Disconnect", [&] { return Done([&] { q.Quelto_Disconnect(n); }); }, 0},
        {"TcpIp", [&] { return q.Quelto_TcpIp(n, "127.0.0.1", "23", "1"); }, 0},
        {"TcpIpEx", [&] { return q.Quelto_TcpIpEx(n, "127.0.0.1", "23", "1"); }, 0},
        {"Send", [&] { return q.Quelto_Send(n, a.data, 4, 100); }, 0},
        {"Recv", [&] { return q.Quelto_Recv(n, a.data, 4, 100); }, 0},
        {"Delay", [&] { return q.Quelto_Delay(n, 100); }, 0, 0xFFFFFFFFu},
        {"DelayEx", [&] { return q.Quelto_DelayEx(n, &wait); }, 0, 0xFFFFFFFFu},
        {"ACK", [&] { return Done([&] { q.Quelto_ACK(n, 1); }); }, 0},
        {"NAK", [&] { return Done([&] { q.Quelto_NAK(n, 1); }); }, 0},
        {"POLL", [&] { return q.Quelto_POLL(n, 1, a.data, &a.length); }, 0x80},
        {"BELL", [&] { return q.Quelto_BELL(n, 1); }, 0x80},
        {"DBG", [&] { return q.Quelto_DBG(n, 1, a.data, &a.length); }, 0x80},
        {"ESC_0", [&] { return q.Quelto_ESC_0(n, 1, a.data, 1); }, 0x80},
        {"ESC_5", [&] { return q.Quelto_ESC_5(n, 1, 1); }, 0x80},
        {"ESC_9", [&] { return q.Quelto_ESC_9(n, 1, a.data, &a.length); }, 0x80},
        {"ESC_A", [&] { return q.Quelto_ESC_A(n, 1); }, 0x80},
        {"ESC_B", [&] { return q.Quelto_ESC_B(n, 1, a.data, 1); }, 0x80},
        {"ESC_C", [&] { return q.Quelto_ESC_C(n, 1, a.data, 1); }, 0x80},
        {"ESC_D", [&] { return q.Quelto_ESC_D(n, 1, a.data, &a.length); }, 0x80},
        {"ESC_E", [&] { return q.Quelto_ESC_E(n, 1, a.data, 1); }, 0x80},
        {"ESC_G", [&] { return q.Quelto_ESC_G(n, 1, a.data, &a.length); }, 0x80},
        {"ESC_H", [&] { return q.Quelto_ESC_H(n, 1); }, 0x80},
        {"ESC_I", [&] { return q.Quelto_ESC_I(n, 1, a.data, &a.length); }, 0x80},
        {"ESC_J", [&] { return q.Quelto_ESC_J(n, 1, a.data, &a.length); }, 0x80},
        {"ESC_K", [&] { return q.Quelto_ESC_K(n, 1, 1); }, 0x80},
        {"ESC_M", [&] { return q.Quelto_ESC_M(n, 1, a.data); }, 0x80},
        {"ESC_N", [&] { return q.Quelto_ESC_N(n, 1, 1); }, 0x80},
        {"ESC_O", [&] { return q.Quelto_ESC_O(n, 1, a.data, 1); }, 0x80},
        {"ESC_P", [&] { return q.Quelto_ESC_P(n, 1, a.data, 1); }, 0x80},
        {"ESC_R", [&] { return q.Quelto_ESC_R(n, 1, a.data, &a.length); }, 0x80},
        {"ESC_T", [&] { return q.Quelto_ESC_T(n, 1, a.data, 1, 0); }, 0x80},
        {"ESC_V", [&] { return q.Quelto_ESC_V(n, 1, a.data, 1); }, 0x80},
        {"ESC_X", [&] { return q.Quelto_ESC_X(n, 1, a.data, 1); }, 0x80},
        {"ESC_L", [&] { return q.Quelto_ESC_L(n, 1, a.data, 1); }, 0x80},
        {"ESC_U", [&] { return q.Quelto_ESC_U(n, 1, a.data, 1); }, 0x80},
        {"ESC_Y", [&] { return q.Quelto_ESC_Y(n, 1, a.data, &a.length); }, 0x80},
        {"ESC_Z", [&] { return q.Quelto_ESC_Z(n, 1); }, 0x80},
        {"GetVersion", [&] { return q.Quelto_GetVersion(n, 1, reinterpret_cast<char *>(a.data), &a.length); }, 0x80},
        {"FindFirst", [&] { return q.Quelto_FindFirst(n, 1, &a.find, a.data, &a.length); }, 0x80},
        {"FindNext", [&] { return q.Quelto_FindNext(n, 1, &a.find, a.data, &a.length); }, 0x80},
        {"ModemATCmd", [&] { return Done([&] { q.Quelto_ModemATCmd(n, "ATZ"); }); }, 0},
        {"ModemEcho", [&] { return q.Quelto_ModemEcho(n, reinterpret_cast<char *>(a.data), 20); }, 0},
        {"ModemInit", [&] { return q.Quelto_ModemInit(n, 100, nullptr, reinterpret_cast<char *>(a.data), 20, "ATZ"); },
         0},
        {"ModemDial",
         [&] { return q.Quelto_ModemDial(n, 100, nullptr, reinterpret_cast<char *>(a.data), 20, "ATDT", "1"); }, 0},
        {"ModemDialEx",
         [&] { return q.Quelto_ModemDialEx(n, 100, nullptr, reinterpret_cast<char *>(a.data), 20, "ATDT", "1", 1); },
         0},
        {"ModemHangUp",
         [&] { return q.Quelto_ModemHangUp(n, 100, nullptr, reinterpret_cast<char *>(a.data), 20, "+++ATH0"); }, 0},
        {"ModemWaitForCall",
         [&] { return q.Quelto_ModemWaitForCall(n, 100, nullptr, reinterpret_cast<char *>(a.data), 20); }, 0},
        {"ResetKS090 without texts", [&] { return q.Quelto_ResetKS090(nullptr, nullptr, nullptr); }, 2},
        {"DnLoad", [&] { return q.Quelto_DnLoad(n, 1, "NAME", "/nonexistent", 100, 1); }, 0},
        {"DnLoadEx", [&] { return q.Quelto_DnLoadEx(n, 1, 100, 1, "NAME", 1, "/nonexistent"); }, 0},
        {"UpLoad", [&] { return q.Quelto_UpLoad(n, 1, "/nonexistent", "NAME", 100, 1); }, 0},
        {"UpLoadEx", [&] { return q.Quelto_UpLoadEx(n, 1, 100, 1, "NAME", 1, "/nonexistent"); }, 0},
        {"StLoad", [&] { return q.Quelto_StLoad(n, 1, &wait, &wait); }, 0},
    };
    RunTable(rows);
    EXPECT_TRUE(a.Untouched());
    EXPECT_EQ(wait, 100u);
}

// Null areas on a live line: refused, and nothing goes out.
class HostileLine : public LineTest {};
INSTANTIATE_TEST_SUITE_P(E2E, HostileLine, testing::Values(LinkKind::Serial, LinkKind::Tcp), LinkName);

TEST_P(HostileLine, NullAreasAreRefusedAndNothingIsSent) {
    Open();
    q.Quelto_Delay(h, 200);
    std::uint8_t length = 5;
    std::uint8_t area[300];
    FindContext find{};
    std::vector<Row> const rows = {
        {"POLL data", [&] { return q.Quelto_POLL(h, 1, nullptr, &length); }, 0x80},
        {"POLL length", [&] { return q.Quelto_POLL(h, 1, area, nullptr); }, 0x80},
        {"DBG body", [&] { return q.Quelto_DBG(h, 1, nullptr, &length); }, 0x80},
        {"ESC_0 data", [&] { return q.Quelto_ESC_0(h, 1, nullptr, 3); }, 0x80},
        {"ESC_9 data", [&] { return q.Quelto_ESC_9(h, 1, nullptr, &length); }, 0x80},
        {"ESC_9 length", [&] { return q.Quelto_ESC_9(h, 1, area, nullptr); }, 0x80},
        {"ESC_B data", [&] { return q.Quelto_ESC_B(h, 1, nullptr, 2); }, 0x80},
        {"ESC_C data", [&] { return q.Quelto_ESC_C(h, 1, nullptr, 2); }, 0x80},
        {"ESC_E data", [&] { return q.Quelto_ESC_E(h, 1, nullptr, 2); }, 0x80},
        {"ESC_I data", [&] { return q.Quelto_ESC_I(h, 1, nullptr, &length); }, 0x80},
        {"ESC_I length", [&] { return q.Quelto_ESC_I(h, 1, area, nullptr); }, 0x80},
        {"ESC_O data", [&] { return q.Quelto_ESC_O(h, 1, nullptr, 2); }, 0x80},
        {"ESC_R data", [&] { return q.Quelto_ESC_R(h, 1, nullptr, &length); }, 0x80},
        {"ESC_R length", [&] { return q.Quelto_ESC_R(h, 1, area, nullptr); }, 0x80},
        {"ESC_U name", [&] { return q.Quelto_ESC_U(h, 1, nullptr, 4); }, 0x80},
        {"ESC_V data", [&] { return q.Quelto_ESC_V(h, 1, nullptr, 2); }, 0x80},
        {"ESC_X data", [&] { return q.Quelto_ESC_X(h, 1, nullptr, 2); }, 0x80},
        {"ESC_D data", [&] { return q.Quelto_ESC_D(h, 1, nullptr, &length); }, 0x80},
        {"ESC_G length", [&] { return q.Quelto_ESC_G(h, 1, area, nullptr); }, 0x80},
        {"ESC_J data", [&] { return q.Quelto_ESC_J(h, 1, nullptr, &length); }, 0x80},
        {"ESC_M block", [&] { return q.Quelto_ESC_M(h, 1, nullptr); }, 0x80},
        {"ESC_P data", [&] { return q.Quelto_ESC_P(h, 1, nullptr, 1); }, 0x80},
        {"ESC_T data", [&] { return q.Quelto_ESC_T(h, 1, nullptr, 4, 0); }, 0x80},
        {"ESC_L name", [&] { return q.Quelto_ESC_L(h, 1, nullptr, 4); }, 0x80},
        {"ESC_Y block", [&] { return q.Quelto_ESC_Y(h, 1, nullptr, &length); }, 0x80},
        {"GetVersion text", [&] { return q.Quelto_GetVersion(h, 1, nullptr, &length); }, 0x80},
        {"FindFirst context", [&] { return q.Quelto_FindFirst(h, 1, nullptr, area, &length); }, 0x80},
        {"FindNext item", [&] { return q.Quelto_FindNext(h, 1, &find, nullptr, &length); }, 0x80},
        {"Send bytes", [&] { return q.Quelto_Send(h, nullptr, 4, 100); }, 0},
        {"Recv buffer", [&] { return q.Quelto_Recv(h, nullptr, 4, 100); }, 0},
        {"DelayEx wait", [&] { return q.Quelto_DelayEx(h, nullptr); }, 0, 0xFFFFFFFFu},
        {"EncodeData", [&] { return static_cast<std::uint32_t>(q.QueltoEncodeData(nullptr, 3, area)); }, 0xFFFFFFFFu,
         0xFFFFFFFFu},
        {"DecodeData", [&] { return static_cast<std::uint32_t>(q.QueltoDecodeData(area, 3, nullptr)); }, 0xFFFFFFFFu,
         0xFFFFFFFFu},
        {"TcpIpEx host", [&] { return q.Quelto_TcpIpEx(h, nullptr, "23", "1"); }, 0},
    };
    RunTable(rows);
    EXPECT_EQ(length, 5);  // not even the length was touched
    EXPECT_EQ(sim->Rx(), Bytes{});
    // Zero counts need no area, and still go out.
    EXPECT_EQ(q.Quelto_ESC_B(h, 1, nullptr, 0), QUELTO_FLAG_0);
    EXPECT_EQ(q.QueltoEncodeData(nullptr, 0, nullptr), 0);
    EXPECT_EQ(q.QueltoEncodeData(nullptr, 256, nullptr), 0);  // only the low 8 bits count
}

TEST_P(HostileLine, LengthsAtAndPastTheirLimits) {
    Open();
    q.Quelto_Delay(h, 200);
    std::uint8_t area[600];
    std::memset(area, 0x41, sizeof area);
    std::uint8_t length = 0;
    struct Count {
        std::uint32_t count;
        std::uint32_t expected;
    };
    // ESC B: 249 data bytes at most, the whole 16-bit count compared.
    for (Count const c : {Count{0, 6}, Count{249, 6}, Count{250, 0x81}, Count{255, 0x81}, Count{256, 0x81},
                          Count{0xFFFF, 0x81}, Count{0x10000, 6}, Count{0xFFFFFFFFu, 0x81}}) {
        EXPECT_EQ(q.Quelto_ESC_B(h, 1, area, c.count), c.expected) << "ESC B " << c.count;
    }
    // ESC 0: the count is 8 bits; 124 bytes that escape to 248 fit, 125 do not.
    std::uint8_t high[256];
    std::memset(high, 0xFF, sizeof high);
    for (Count const c : {Count{124, 4}, Count{125, 0x81}, Count{256, 4}, Count{256 + 124, 4}}) {
        EXPECT_EQ(q.Quelto_ESC_0(h, 1, high, c.count), c.expected) << "ESC 0 " << c.count;
    }
    // The debug body: 250 bytes at most.
    for (std::uint32_t const n : {250u, 251u, 255u}) {
        length = static_cast<std::uint8_t>(n);
        area[0] = 'v';
        std::uint32_t const r = q.Quelto_DBG(h, 1, area, &length);
        EXPECT_EQ(r, n <= 250 ? QUELTO_NO_REPLY : QUELTO_DATA_TOO_LONG) << "DBG " << n;
    }
    // Raw I/O takes a 16-bit count.
    EXPECT_EQ(q.Quelto_Send(h, area, 0x10000, 200), 0);
    EXPECT_EQ(q.Quelto_Recv(h, area, 0x10000, 100), 0);
    // Out-of-range line settings are refused (on a handle that is not connected).
    QueltoHandle other = q.Quelto_Create();
    for (std::uint32_t const port : {0u, 256u, 512u}) {
        EXPECT_EQ(q.Quelto_SetupEx(other, port, '7', '1', 'N'), 0) << port;
    }
    for (std::uint32_t const baud : {std::uint32_t{':'}, std::uint32_t{'C'}, std::uint32_t{'1'}, 0x10000u}) {
        EXPECT_EQ(q.Quelto_Setup(other, '1', baud, '1', 'N'), 0) << baud;
    }
    EXPECT_EQ(q.Quelto_Setup(other, '1', 0x10037u, '1', 'N'), 1);  // only the low 16 bits count: '7'
    EXPECT_EQ(q.Quelto_Setup(other, '0', '7', '1', 'N'), 0);
    EXPECT_EQ(q.Quelto_Setup(other, '1', '7', '3', 'N'), 0);
    EXPECT_EQ(q.Quelto_Setup(other, '1', '7', '1', 'M'), 0);
    q.Quelto_Destroy(other);
}

// Empty and very long texts, where a call takes a text: refused or carried
// out as the header says, in their time; nothing reads past a text's end.
TEST_P(HostileLine, EmptyAndVeryLongTexts) {
    Open();
    q.Quelto_Delay(h, 200);
    std::string const longText(100000, 'a');
    std::string const longDigits(100000, '9');
    char const *const huge = longText.c_str();
    std::string const port = IsTcp() ? line->tcpPort : "23";
    char reply[20];
    QueltoHandle other = q.Quelto_Create();
    std::vector<Row> const rows = {
        {"TcpIpEx long host", [&] { return q.Quelto_TcpIpEx(other, huge, port.c_str(), "100"); }, 0},
        {"TcpIpEx empty port", [&] { return q.Quelto_TcpIpEx(other, "127.0.0.1", "", "100"); }, 0},
        {"TcpIpEx long port", [&] { return q.Quelto_TcpIpEx(other, "127.0.0.1", huge, "100"); }, 0},
        {"TcpIpEx long wait", [&] { return q.Quelto_TcpIpEx(other, "127.0.0.1", port.c_str(), huge); }, 0},
        {"TcpIp long host", [&] { return q.Quelto_TcpIp(other, huge, port.c_str(), "1"); }, 0},
        {"ResetKS090 empty texts", [&] { return q.Quelto_ResetKS090("", "", ""); }, 2},
        {"ResetKS090 long host", [&] { return q.Quelto_ResetKS090(huge, "23", "100"); }, 2},
        // A number of any length is taken in 16 bits, as "65559" is 23: neither 23 nor 80.
        {"ResetKS090 long port", [&] { return q.Quelto_ResetKS090("127.0.0.1", longDigits.c_str(), "100"); }, 3},
        {"DnLoad long name", [&] { return q.Quelto_DnLoad(h, 1, huge, "/nonexistent", 100, 0); }, 0},
        {"DnLoad long path", [&] { return q.Quelto_DnLoad(h, 1, "NAME", huge, 100, 0); }, 0},
        {"UpLoad long path", [&] { return q.Quelto_UpLoad(h, 1, huge, "NAME", 100, 0); }, 0},
        {"ModemDial long number",
         [&] { return q.Quelto_ModemDial(h, 100, nullptr, reply, sizeof reply, "ATDT", huge); }, 0},
        {"ModemDialEx long prefix",
         [&] { return q.Quelto_ModemDialEx(h, 100, nullptr, reply, sizeof reply, huge, "1", 0); }, 0},
    };
    RunTable(rows);
    q.Quelto_StLoad(h, 1, nullptr, nullptr);
    // A TCP/IP handle takes no modem command: a long one ends at once.
    if (IsTcp()) {
        double const start = NowMs();
        q.Quelto_ModemATCmd(h, huge);
        EXPECT_LT(NowMs() - start, 3000);
    }
    // Nothing went on the line; the handles still work.
    EXPECT_EQ(sim->Rx(), Bytes{});
    EXPECT_EQ(q.Quelto_BELL(h, 1), QUELTO_REPLY_RECEIVED);
    EXPECT_EQ(q.Quelto_TcpIpEx(other, "127.0.0.1", port.c_str(), "100"), 1);
    q.Quelto_Destroy(other);
}

// Handles in every state: never set up, never connected, disconnected,
// finalised, and calls made twice.
TEST_P(HostileLine, HandlesInEveryState) {
    std::uint8_t area[300];
    std::uint8_t length = 0;
    QueltoHandle fresh = q.Quelto_Create();
    ASSERT_NE(fresh, nullptr);
    // Never set up: COM1 without line settings does not open; exchanges fail.
    EXPECT_EQ(q.Quelto_Connect(fresh), 0);
    EXPECT_EQ(q.Quelto_POLL(fresh, 1, area, &length), QUELTO_NO_REPLY);
    EXPECT_EQ(q.Quelto_Send(fresh, area, 3, 100), 0);
    EXPECT_EQ(q.Quelto_Recv(fresh, area, 3, 50), 0);
    // Set up, never connected.
    if (IsTcp()) {
        ASSERT_EQ(q.Quelto_TcpIpEx(fresh, "127.0.0.1", line->tcpPort.c_str(), "200"), 1);
    } else {
        ASSERT_EQ(q.Quelto_SetupEx(fresh, static_cast<std::uint32_t>(line->com), '7', '1', 'N'), 1);
    }
    EXPECT_EQ(q.Quelto_BELL(fresh, 1), QUELTO_NO_REPLY);
    q.Quelto_ACK(fresh, 1);
    // Connected twice, disconnected twice.
    EXPECT_EQ(q.Quelto_Connect(fresh), 1);
    EXPECT_EQ(q.Quelto_Connect(fresh), 1);
    EXPECT_EQ(q.Quelto_BELL(fresh, 1), QUELTO_REPLY_RECEIVED);
    q.Quelto_Disconnect(fresh);
    q.Quelto_Disconnect(fresh);
    EXPECT_EQ(q.Quelto_BELL(fresh, 1), QUELTO_NO_REPLY);
    // A transfer on the disconnected line starts, and ends refused: no terminal hears its ESC L.
    std::uint8_t source[10] = {};
    QueltoMemoryBlock const block{source, sizeof source};
    ASSERT_EQ(q.Quelto_DnLoadEx(fresh, 1, 50, 0, "NAME", 2, &block), 1);
    std::uint16_t state = QUELTO_TRANSFER_RUNNING;
    for (double const start = NowMs(); state == QUELTO_TRANSFER_RUNNING && NowMs() - start < 3000;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        state = q.Quelto_StLoad(fresh, 0, nullptr, nullptr);
    }
    EXPECT_EQ(state, QUELTO_TRANSFER_REFUSED);
    // Finalised, twice: set-up and connect refuse it, exchanges fail.
    q.Quelto_Done(fresh);
    q.Quelto_Done(fresh);
    EXPECT_EQ(q.Quelto_SetupEx(fresh, static_cast<std::uint32_t>(line->com), '7', '1', 'N'), 0);
    EXPECT_EQ(q.Quelto_Connect(fresh), 0);
    EXPECT_NE(q.Quelto_POLL(fresh, 1, area, &length), QUELTO_REPLY_RECEIVED);
    EXPECT_EQ(length, 0);
    // Transfer calls on the finalised handle: nothing to start, nothing to report.
    std::uint32_t counts[2] = {7, 7};
    EXPECT_EQ(q.Quelto_DnLoad(fresh, 1, "NAME", "/nonexistent", 100, 1), 0);
    EXPECT_EQ(q.Quelto_StLoad(fresh, 0, &counts[0], &counts[1]), 0);
    EXPECT_EQ(q.Quelto_StLoad(fresh, 1, nullptr, nullptr), 0);
    EXPECT_EQ(counts[0], 7u);
    // Initialised again, it works.
    ASSERT_EQ(q.Quelto_Init(fresh), 1);
    Open();  // the fixture's own handle on the same line
    q.Quelto_Destroy(fresh);
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// Peers that misbehave: each call ends within its bound with a failure, and
// the next call on the handle works.
constexpr double kSlack = 1000;  // a loaded machine, Wine
TEST_P(HostileLine, PeersThatNeverFinishAReply) {
    Open("300");
    q.Quelto_Delay(h, 500);
    std::uint8_t const data = 0x41;
    struct Case {
        char const *what;
        std::string script;
        std::uint16_t expected;
        double boundMs;  // serial: the reply wait; TCP: the bound on a reply that never ends
    };
    std::string const endless = "raw 02" + ToHex(Bytes(100 * 1024, 'A'));  // 100 KiB without an ETX
    std::vector<Case> const cases = {
        {"100 KiB without an ETX", "reply 1 esc:B " + endless, QUELTO_NO_REPLY, 3000},
        {"a byte every 2 ms", "reply 1 esc:B " + endless.substr(0, 4 + 2 * 4000) + " trickle=2", QUELTO_NO_REPLY,
         IsTcp() ? 2048.0 * 2 + 2000 : 500.0 + 400},
        {"garbage before and inside the frame", "reply 1 esc:B raw 41420242021b43 junk=5a5a", QUELTO_NO_REPLY, 1500},
        {"a damaged frame, then silence", "reply 1 esc:B badsum 1b4200", QUELTO_NO_REPLY, 1500},
    };
    for (Case const &c : cases) {
        sim->Cmd(c.script);
        double const start = NowMs();
        EXPECT_EQ(q.Quelto_ESC_B(h, kAddr, &data, 1), c.expected) << c.what;
        EXPECT_LT(NowMs() - start, c.boundMs + kSlack) << c.what;
        sim->Reset();
        // Whatever is still on its way is not the answer to what follows.
        EXPECT_EQ(q.Quelto_BELL(h, kAddr), QUELTO_REPLY_RECEIVED) << "after " << c.what;
    }
}

TEST_P(HostileLine, AConnectionClosedInTheMiddleOfAFrame) {
    if (!IsTcp()) GTEST_SKIP() << "a COM port does not close";
    Open("1000");
    sim->Cmd("reply 1 esc:B raw 021b42 close");
    std::uint8_t const data = 0x41;
    double const start = NowMs();
    EXPECT_EQ(q.Quelto_ESC_B(h, kAddr, &data, 1), QUELTO_SOCKET_ERROR);
    EXPECT_LT(NowMs() - start, 1000 + kSlack);
    // Connected again, the handle works.
    EXPECT_EQ(q.Quelto_Connect(h), 1);
    EXPECT_EQ(q.Quelto_BELL(h, kAddr), QUELTO_REPLY_RECEIVED);
}

}  // namespace
}  // namespace e2e
