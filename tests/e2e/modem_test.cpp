// The modem calls against the modem simulator on a pty reached as a COM
// port: the bytes and their pacing, the guard times of an escape, the lines
// and result words, the list box, and the dialogues of dialling, answering
// and hanging up, with a terminal polled through the connection.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/line.h"
#include "tests/e2e/product.h"
#include "tests/e2e/sim.h"
#include "tests/list_box.h"

namespace e2e {
namespace {

using list_box::ListBox;

// Slack for the upper bound of a measured wait (a loaded machine, Wine).
constexpr double kSlackMs = 400;
// The simulator stamps a byte when it gets to read it: a gap it measures may
// come out short when it was busy at the first byte (a loaded machine, the
// thread sanitizer). Still far from the no gap of a missing pause.
constexpr double kGapSlackMs = 15;

int EnvInt(char const *name) {
    char const *v = std::getenv(name);
    return v != nullptr ? std::atoi(v) : 0;
}

// One byte the modem received, with the simulator's time of its read (ms).
struct RxByte {
    double ms;
    int byte;
};

// The numbers of a JSON text in order, as doubles.
std::vector<double> Numbers(std::string const &json) {
    std::vector<double> out;
    char const *p = json.c_str();
    while (*p != 0) {
        if ((*p >= '0' && *p <= '9') || *p == '-') {
            char *end = nullptr;
            out.push_back(std::strtod(p, &end));
            p = end;
        } else {
            ++p;
        }
    }
    return out;
}

// The command lines the modem took, in order.
std::vector<std::string> CommandLines(std::string const &json) {
    std::vector<std::string> out;
    std::string const tag = "\"line\":\"";
    for (std::size_t at = json.find(tag); at != std::string::npos; at = json.find(tag, at)) {
        at += tag.size();
        out.push_back(json.substr(at, json.find('"', at) - at));
    }
    return out;
}

using Lines = std::vector<std::string>;

class ModemLine : public testing::Test {
protected:
    void SetUp() override {
        SetSimFailure([](std::string const &message) { ADD_FAILURE() << message; });
        int const control = EnvInt("QUELTO_E2E_MODEM_CONTROL");
        ASSERT_NE(control, 0) << "the harness offers no modem";
        modem = std::make_unique<Sim>(static_cast<std::uint16_t>(control));
        terminals = std::make_unique<Sim>(static_cast<std::uint16_t>(EnvInt("QUELTO_E2E_MODEM_TERMINALS")));
        modem->Reset();
        terminals->Reset();
        h = q.Quelto_Create();
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(q.Quelto_SetupEx(h, static_cast<std::uint32_t>(EnvInt("QUELTO_E2E_MODEM_COM")), '7', '1', 'N'), 1);
        ASSERT_EQ(q.Quelto_Connect(h), 1);
        modem->Clear();
    }
    void TearDown() override {
        if (h != nullptr) q.Quelto_Destroy(h);
    }

    std::vector<RxByte> RxTimes() {
        std::vector<double> const n = Numbers(modem->Cmd("rxtimes"));
        std::vector<RxByte> out;
        for (std::size_t i = 0; i + 1 < n.size(); i += 2) out.push_back({n[i] / 1e6, static_cast<int>(n[i + 1])});
        return out;
    }
    double SimNowMs() { return static_cast<double>(modem->Now()) / 1e6; }
    Lines Commands() { return CommandLines(modem->Cmd("commands")); }

    // Reads one line into a buffer of size bytes.
    std::pair<std::string, unsigned> Echo(std::uint32_t size = 64) {
        std::vector<char> text(size + 1, '#');
        unsigned const code = q.Quelto_ModemEcho(h, text.data(), size);
        return {text.data(), code};
    }

    // The list box holds these lines, in order, and has the last one selected.
    void ExpectShown(ListBox const &box, Lines const &lines) {
        EXPECT_EQ(box.Entries(), lines);
        if (ListBox::Selects()) {
            EXPECT_EQ(box.Selected(), static_cast<int>(lines.size()) - 1);
        }
    }

    Product const &q = Lib();
    std::unique_ptr<Sim> modem;
    std::unique_ptr<Sim> terminals;
    QueltoHandle h = nullptr;
    char line[64] = "unread";
};

using ModemIo = ModemLine;
using ModemCalls = ModemLine;

TEST_F(ModemIo, CommandBytesPacingAndTheEscapeGuardTimes) {
    // What the modem said before the command is no answer to it; what was
    // written just before it still goes out whole.
    modem->Cmd("echo off");
    modem->Cmd("say RING");
    std::string const before(200, '~');
    ASSERT_EQ(q.Quelto_Send(h, before.data(), static_cast<std::uint32_t>(before.size()), 1000), before.size());
    double start = NowMs();
    q.Quelto_ModemATCmd(h, "ATZ");
    double took = NowMs() - start;
    EXPECT_GE(took, 4 * 125);
    EXPECT_LT(took, 4 * 125 + kSlackMs);
    Bytes want(before.begin(), before.end());
    for (std::uint8_t const b : Hex("41545a0d")) want.push_back(b);
    EXPECT_EQ(modem->Rx(), want);
    std::vector<RxByte> rx = RxTimes();
    ASSERT_EQ(rx.size(), want.size());
    rx.erase(rx.begin(), rx.end() - 4);
    for (std::size_t i = 1; i < rx.size(); ++i) {
        EXPECT_GE(rx[i].ms - rx[i - 1].ms, 125 - kGapSlackMs) << i;
        EXPECT_LT(rx[i].ms - rx[i - 1].ms, 125 + kSlackMs) << i;
    }
    EXPECT_EQ(Echo(), (std::pair<std::string, unsigned>{"OK", QUELTO_MODEM_OK}));

    // An escape: silence, the characters, silence, and no carriage return.
    modem->Clear();
    double const simStart = SimNowMs();
    start = NowMs();
    q.Quelto_ModemATCmd(h, "a/");
    took = NowMs() - start;
    EXPECT_EQ(modem->Rx(), Hex("612f"));
    rx = RxTimes();
    ASSERT_EQ(rx.size(), 2u);
    EXPECT_GE(rx[0].ms - simStart, 2000);
    EXPECT_LT(rx[0].ms - simStart, 2000 + kSlackMs);
    EXPECT_GE(rx[1].ms - rx[0].ms, 125 - kGapSlackMs);
    EXPECT_GE(took, 2000 + 2 * 125 + 3000);
    EXPECT_LT(took, 2000 + 2 * 125 + 3000 + kSlackMs);
    EXPECT_EQ(Commands(), Lines{"A/"});
}

TEST_F(ModemIo, LinesResultWordsAndBufferSizes) {
    using Read = std::pair<std::string, unsigned>;
    struct Case {
        char const *hex;
        std::uint32_t size;
        std::vector<Read> reads;
    };
    Case const cases[] = {
        {"0d0a4f4b0d0a", 64, {{"OK", 1}, {"", 0}}},                  // the last line feed is read alone
        {"436f6e6e656374203139323030", 64, {{"Connect 19200", 2}}},  // no line end
        {"0d0a4e4f204449414c20544f4e450d0a", 13, {{"NO DIAL TONE", 6}, {"", 0}}},
        {"434f4e4e45435420393630300d0a", 5, {{"CONN", 0}, {"ECT ", 0}, {"9600", 0}, {"", 0}}},
        {"434f4e4e45435420393630300d0a", 13, {{"CONNECT 9600", 2}, {"", 0}}},
        {"4f4b0d0a", 1, {{"", 0}, {"", 0}, {"", 0}}},
    };
    for (Case const &k : cases) {
        modem->Cmd(std::string("raw ") + k.hex);
        std::vector<Read> got;
        for (std::size_t i = 0; i < k.reads.size(); ++i) got.push_back(Echo(k.size));
        EXPECT_EQ(got, k.reads) << k.hex;
    }
    // Nothing more: the empty line after about 100 ms.
    double const start = NowMs();
    EXPECT_EQ(Echo(), (Read{"", 0}));
    EXPECT_GE(NowMs() - start, 100);
    EXPECT_LT(NowMs() - start, 100 + kSlackMs);
}

TEST_F(ModemIo, CallsOnAPortThatIsNotOpen) {
    q.Quelto_Disconnect(h);
    double start = NowMs();
    q.Quelto_ModemATCmd(h, "ATDT5551234");
    EXPECT_LT(NowMs() - start, 300) << "nothing can go out: no pacing";
    start = NowMs();
    EXPECT_EQ(q.Quelto_ModemEcho(h, line, sizeof line), QUELTO_MODEM_NONE);
    EXPECT_STREQ(line, "");
    EXPECT_GE(NowMs() - start, 100);
    start = NowMs();
    EXPECT_EQ(q.Quelto_ModemInit(h, 300, nullptr, line, sizeof line, "ATZ"), 0);
    EXPECT_GE(NowMs() - start, 300);
    EXPECT_LT(NowMs() - start, 300 + kSlackMs);
    EXPECT_EQ(q.Quelto_ModemHangUp(h, 300, nullptr, line, sizeof line, ""), 0);
    EXPECT_EQ(q.Quelto_ModemWaitForCall(h, 300, nullptr, line, sizeof line), 0);
    EXPECT_EQ(modem->Rx(), Bytes{});
}

TEST_F(ModemCalls, InitWithEchoShowsTheDialogueInTheListBox) {
    ListBox box;
    ASSERT_NE(box.Handle(), nullptr) << "no list box window: is there a display?";
    EXPECT_EQ(q.Quelto_ModemInit(h, 2000, box.Handle(), line, sizeof line, "ATZ"), 1);
    ExpectShown(box, {"ATZ", "ATZ", "OK"});
    EXPECT_STREQ(line, "");
    modem->Cmd("reply ATZ error");
    EXPECT_EQ(q.Quelto_ModemInit(h, 2000, box.Handle(), line, sizeof line, "ATZ"), 0);
    ExpectShown(box, {"ATZ", "ATZ", "OK", "ATZ", "ATZ", "ERROR"});
}

TEST_F(ModemCalls, ABusyNumberIsDialledThreeTimesEachFollowedByAtItsWaitAndTheRest) {
    modem->Cmd("dial 5551234 busy");
    ListBox box;
    double const start = NowMs();
    EXPECT_EQ(q.Quelto_ModemDial(h, 3000, box.Handle(), line, sizeof line, "ATDT", "5551234"), 0);
    double const took = NowMs() - start;
    EXPECT_EQ(Commands(), (Lines{"ATDT5551234", "AT", "ATDT5551234", "AT", "ATDT5551234", "AT"}));
    Lines const once{"ATDT5551234", "ATDT5551234", "BUSY", "AT", "AT", "OK"};
    Lines all;
    for (int i = 0; i < 3; ++i) all.insert(all.end(), once.begin(), once.end());
    ExpectShown(box, all);
    // After the "AT" of a try: its pacing, its OK, 5000 ms of rest, then the next dial.
    std::vector<RxByte> const rx = RxTimes();
    int rests = 0;
    for (std::size_t i = 1; i < rx.size(); ++i) {
        double const gap = rx[i].ms - rx[i - 1].ms;
        if (gap < 1000) continue;
        ++rests;
        EXPECT_GE(gap, 125 + 5000 - kGapSlackMs) << i;
        EXPECT_LT(gap, 125 + 5000 + kSlackMs) << i;
    }
    EXPECT_EQ(rests, 2);
    // Each try: 12 paced characters, the busy line, "AT" paced, its OK, and the rest.
    double const perTry = 12 * 125 + 3 * 125 + 5000;
    EXPECT_GE(took, 3 * perTry);
    EXPECT_LT(took, 3 * perTry + 3 * kSlackMs);
}

TEST_F(ModemCalls, ADialTextOf255CharactersSendsNothing) {
    // 254 characters dial (the unit tests follow them out); one more is refused at once.
    std::string const number(251, '5');
    ListBox box;
    double const start = NowMs();
    EXPECT_EQ(q.Quelto_ModemDialEx(h, 5000, box.Handle(), line, sizeof line, "ATDT", number.c_str(), 3), 0);
    EXPECT_LT(NowMs() - start, 100);
    EXPECT_EQ(modem->Rx(), Bytes{});
    EXPECT_EQ(box.Entries(), Lines{});
    EXPECT_STREQ(line, "unread");
}

TEST_F(ModemCalls, DialPollATerminalThroughTheModemAndHangUp) {
    // The later word of the pass wins: NO CARRIER, then CONNECT.
    modem->Cmd("dial 5551234 no-carrier,connect:9600");
    ListBox box;
    EXPECT_EQ(q.Quelto_ModemDialEx(h, 5000, box.Handle(), line, sizeof line, "ATDT", "5551234", 0), 1);
    ExpectShown(box, {"ATDT5551234", "ATDT5551234", "NO CARRIER", "CONNECT 9600"});
    EXPECT_EQ(modem->Cmd("state"), "data");
    EXPECT_EQ(Commands(), Lines{"ATDT5551234"});  // one try: no "AT" after a connection

    // The terminal behind the call answers the ordinary calls.
    terminals->Cmd("queue 1 414243");
    std::uint8_t data[256];
    std::uint8_t length = 0;
    ASSERT_EQ(q.Quelto_POLL(h, kAddr, data, &length), QUELTO_REPLY_RECEIVED);
    EXPECT_EQ(Bytes(data, data + length), Hex("414243"));
    q.Quelto_ACK(h, kAddr);
    EXPECT_EQ(q.Quelto_POLL(h, kAddr, data, &length), QUELTO_NOTHING_TO_SEND);

    modem->Clear();
    double const simStart = SimNowMs();
    EXPECT_EQ(q.Quelto_ModemHangUp(h, 3000, box.Handle(), line, sizeof line, "+++ATH0"), 1);
    EXPECT_EQ(modem->Cmd("state"), "command");
    EXPECT_EQ(modem->Rx(), Hex("2b2b2b415448300d"));
    std::vector<RxByte> const rx = RxTimes();
    ASSERT_EQ(rx.size(), 8u);
    EXPECT_GE(rx[0].ms - simStart, 2000);
    EXPECT_LT(rx[0].ms - simStart, 2000 + kSlackMs);
    EXPECT_GE(rx[1].ms - rx[0].ms, 125 - kGapSlackMs);
    EXPECT_GE(rx[2].ms - rx[1].ms, 125 - kGapSlackMs);
    EXPECT_GE(rx[3].ms - rx[2].ms, 125 + 3000 - kGapSlackMs);  // the silence after the escape
    EXPECT_LT(rx[3].ms - rx[2].ms, 125 + 3000 + kSlackMs);
    EXPECT_EQ(Commands(), Lines{"ATH0"});
    std::vector<std::string> const shown = box.Entries();
    EXPECT_EQ(Lines(shown.end() - 5, shown.end()), (Lines{"+++", "OK", "ATH0", "ATH0", "OK"}));
}

TEST_F(ModemCalls, HangUpWithoutAnEscapeWaitsItsOwnTime) {
    // The caller's limit plays no part: the command waits 5000 ms for its word.
    modem->Cmd("echo off");
    modem->Cmd("delay ATH0 1500");
    ListBox box;
    EXPECT_EQ(q.Quelto_ModemHangUp(h, 1, box.Handle(), line, sizeof line, "ATH0"), 1);
    ExpectShown(box, {"ATH0", "OK"});
    modem->Cmd("reply ATH0 error");
    EXPECT_EQ(q.Quelto_ModemHangUp(h, 1, box.Handle(), line, sizeof line, "ATH0"), 0);
    modem->Clear();
    EXPECT_EQ(q.Quelto_ModemHangUp(h, 1, box.Handle(), line, sizeof line, ""), 0);
    EXPECT_EQ(modem->Rx(), Bytes{});
}

TEST_F(ModemCalls, WaitForACall) {
    ListBox box;
    // Nobody calls: about two seconds of listening, nothing sent.
    double start = NowMs();
    EXPECT_EQ(q.Quelto_ModemWaitForCall(h, 5000, box.Handle(), line, sizeof line), 0);
    EXPECT_GE(NowMs() - start, 2000);
    EXPECT_LT(NowMs() - start, 2000 + kSlackMs);
    EXPECT_EQ(modem->Rx(), Bytes{});

    // A ring and then the far end gives up: not answered.
    modem->Cmd("ring 1");
    modem->Cmd("say NO CARRIER");
    EXPECT_EQ(q.Quelto_ModemWaitForCall(h, 5000, box.Handle(), line, sizeof line), 0);
    EXPECT_EQ(modem->Rx(), Bytes{});
    ExpectShown(box, {"RING", "NO CARRIER"});

    // Ringing: answered once the listening is over, between two rings.
    modem->Cmd("reset");
    modem->Cmd("ring 4 1500");
    EXPECT_EQ(q.Quelto_ModemWaitForCall(h, 5000, box.Handle(), line, sizeof line), 1);
    EXPECT_EQ(Commands(), Lines{"ATA"});
    EXPECT_EQ(modem->Cmd("state"), "data");
    std::vector<std::string> const shown = box.Entries();
    ASSERT_GE(shown.size(), 6u);
    EXPECT_EQ(shown[2], "RING");
    EXPECT_EQ(Lines(shown.end() - 3, shown.end()), (Lines{"ATA", "ATA", "CONNECT 9600"}));
}

}  // namespace
}  // namespace e2e
