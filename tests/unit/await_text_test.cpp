// The collection loop of the adapter reset, and the console dialogue over
// it, on the scripted link in virtual time: markers split over reads, a
// marker that comes only after the window, a window of 0, a full buffer, a
// failed read, the window across a wrap of the 30-bit tick count, and each
// read's wait and pause to the millisecond.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "adapter/adapter_reset.h"
#include "adapter/await_text.h"
#include "include/quelto.h"
#include "link/transport.h"
#include "platform/os.h"
#include "tests/unit/handle.h"
#include "tests/unit/scripted_link.h"

using namespace quelto;
using scripted::Bytes;
using scripted::Piece;
using scripted::ScriptedLink;

namespace {
Bytes B(std::string const &s) { return Bytes(s.begin(), s.end()); }

// A handle set up for the adapter's console, its line the scripted link, on
// the virtual clock; connected, as the procedures leave it between their
// connect and disconnect.
struct ScriptedAdapter {
    explicit ScriptedAdapter(char const *port = "23", char const *waitMs = "3000") {
        EXPECT_EQ(Quelto_TcpIpEx(h.h, "192.168.1.50", port, waitMs), 1);
    }
    std::uint32_t Now() const { return os::TickCount() - start; }

    TestHandle h;
    scripted::VirtualClock clock;
    ScriptedLink link{h.c(), ScriptedLink::Like::Tcp};
    std::uint32_t start = os::TickCount();
};

struct TickCountGuard {
    ~TickCountGuard() { os::SetTickCount(0); }
};

char const *const kContinue[] = {"continue"};
std::string const kGreeting = "\r\nSerial Server Setup Program   firmware 1.20\r\n\r\nPress <Enter> to continue ...";
std::string const kMenu = "\r\n\r\nMain Menu\r\n---------\r\n  8. Save and Restart\r\n\r\nEnter Menu Number: ";
std::string const kRestart = "\r\nThe serial server is rebooting, please wait ...\r\nEnd of session.\r\n";
}  // namespace

// Every read waits 250 ms for something and is followed by a pause of 250.
TEST(AwaitText, CollectsUntilTheMarkerHasComeAndTheLineIsQuiet) {
    struct Case {
        char const *what;
        std::uint32_t windowMs;
        std::int32_t backStep;
        std::vector<Piece> pieces;
        bool seen;
        bool quiet;
        std::string text;
        std::uint32_t tookMs;
    };
    std::string const head = kGreeting.substr(0, kGreeting.size() - 7);  // "... conti"
    std::string const tail = kGreeting.substr(kGreeting.size() - 7);     // "nue ..."
    Piece const closed{100, {}, kReadClosed};
    Case const cases[] = {
        // The marker's read and its pause, a quiet read (a whole wait) and its pause.
        {"whole greeting", 3000, 7, {{0, B(kGreeting)}}, true, true, kGreeting, 750},
        {"marker split over two reads", 3000, 7, {{0, B(head)}, {200, B(tail)}}, true, true, kGreeting, 1000},
        // Without a step back, the new bytes alone never hold the marker: the window passes.
        {"split marker, no back-step", 600, 0, {{0, B(head)}, {200, B(tail)}}, false, true, kGreeting, 1500},
        // The window is over after the first read; the settle stage still finds it.
        {"marker only after the window",
         0,
         7,
         {{0, B(head.substr(0, 20))}, {150, B(head.substr(20) + tail)}},
         true,
         true,
         kGreeting,
         1000},
        {"nothing in a window of 0", 0, 7, {}, false, true, "", 1000},
        {"nothing in a window of 1000", 1000, 7, {}, false, true, "", 1500},
        // A close is a quiet read too, and it comes at once.
        {"marker, then the adapter closes", 3000, 7, {{0, B(kGreeting)}, closed}, true, true, kGreeting, 500},
        // A failed read ends the collection at once, without its pause.
        {"a read fails", 3000, 7, {{0, B(head)}, {100, {}, kReadFailed}}, false, false, head, 250},
    };
    for (Case const &c : cases) {
        ScriptedAdapter adapter;
        LinkConnect(adapter.h.c());
        adapter.link.Arrive(c.pieces);
        std::array<char, 4096> text;
        text.fill('#');
        AwaitOutcome const got = AwaitText(adapter.h.c(), text, kContinue, c.backStep, c.windowMs);
        EXPECT_EQ(got.seen, c.seen) << c.what;
        EXPECT_EQ(got.quiet, c.quiet) << c.what;
        EXPECT_EQ(std::string(text.data()), c.text) << c.what;
        EXPECT_EQ(got.length, c.text.size()) << c.what;
        EXPECT_EQ(adapter.Now(), c.tookMs) << c.what;
    }
}

TEST(AwaitText, AFullBufferEndsTheCollectionWithTheTerminatorInside) {
    struct Case {
        char const *what;
        std::string sent;
        bool seen;
    };
    std::string const noise(200, 'x');
    Case const cases[] = {
        {"no marker", noise, false},
        {"marker, then more than fits", "continue" + noise, true},
    };
    for (Case const &c : cases) {
        ScriptedAdapter adapter;
        LinkConnect(adapter.h.c());
        adapter.link.Arrive({{0, B(c.sent)}});
        std::array<char, 80> area;
        area.fill('#');
        std::span<char> const buffer(area.data(), 64);
        AwaitOutcome const got = AwaitText(adapter.h.c(), buffer, kContinue, 7, 5000);  // the window never ends it
        EXPECT_EQ(got.seen, c.seen) << c.what;
        EXPECT_FALSE(got.quiet) << c.what;
        EXPECT_EQ(got.length, 63u) << c.what;
        EXPECT_EQ(area[63], 0) << c.what;
        EXPECT_EQ(std::string(area.data()), c.sent.substr(0, 63)) << c.what;
        for (std::size_t i = 64; i < area.size(); ++i) EXPECT_EQ(area[i], '#') << c.what << " at " << i;
        EXPECT_EQ(adapter.Now(), 250u) << c.what;  // one read and its pause
        EXPECT_EQ(adapter.link.Trace(), "read " + scripted::ToHex(B(c.sent.substr(0, 63)))) << c.what;
    }
}

TEST(AwaitText, TheWindowStartsAgainWhenThe30BitTickCountWraps) {
    TickCountGuard const guard;
    constexpr std::uint32_t kWindowMs = 1000;
    // The low 30 bits wrap 100 ms from now, during the first read; the 32-bit
    // count does not.
    os::SetTickCount(kAdapterTickMask - 99);
    ScriptedAdapter adapter;
    LinkConnect(adapter.h.c());
    std::array<char, 64> text{};
    AwaitOutcome const got = AwaitText(adapter.h.c(), text, kContinue, 7, kWindowMs);
    EXPECT_FALSE(got.seen);
    EXPECT_TRUE(got.quiet);
    // The first read and pause (500 ms) end after the wrap: the window counts
    // from there, then the quiet read and its pause follow. Counted from the
    // start, or on 32 bits, it would end 500 ms sooner.
    EXPECT_EQ(adapter.Now(), 500 + kWindowMs + 500);
}

// The whole console reset over the link's operations: each answer goes out
// 250 ms after its text has gone quiet, each text may take the link's wait,
// and a text without its confirmation, or an answer not taken, ends it.
TEST(ConsoleReset, AnswersEachTextOnceItHasGoneQuiet) {
    struct Case {
        char const *what;
        std::string menu;  // the reply to the first answer
        int failWritesFrom;
        int result;
        char const *written;
        std::uint32_t tookMs;
    };
    Case const cases[] = {
        // Greeting: read, pause, quiet read, pause, pause (1000); the menu
        // and the restart text likewise after their answers.
        {"confirmed", kMenu, 0, QUELTO_RESET_CONFIRMED, "\r8\r", 3 * 750 + 2 * 250},
        {"a menu without its title", "\r\nEnter Menu Number: ", 0, QUELTO_RESET_EXCHANGE_FAILED, "\r", 2 * 750 + 250},
        {"the answer is not taken", kMenu, 1, QUELTO_RESET_EXCHANGE_FAILED, "", 750 + 250},
    };
    for (Case const &k : cases) {
        ScriptedAdapter adapter("23", "3000");
        adapter.link.Arrive({{0, B(kGreeting)}});
        adapter.link.On(B("\r"), B(k.menu));
        adapter.link.On(B("8\r"), B(kRestart));
        if (k.failWritesFrom != 0) adapter.link.FailWritesFrom(k.failWritesFrom);
        EXPECT_EQ(static_cast<int>(ResetOver(adapter.h.c())), k.result) << k.what;
        Bytes const written = adapter.link.Written();
        EXPECT_EQ(std::string(written.begin(), written.end()), k.written) << k.what;
        EXPECT_EQ(adapter.Now(), k.tookMs) << k.what;
        EXPECT_EQ(adapter.h.c().connected, 0) << k.what;
    }
}

// The window of each text is the wait the link was set up with: a greeting
// that comes late is still taken within it, and not after it.
TEST(ConsoleReset, EachTextMayTakeTheLinksWait) {
    struct Case {
        char const *waitMs;
        int result;
    };
    for (Case const &k : {Case{"2000", QUELTO_RESET_CONFIRMED}, Case{"1000", QUELTO_RESET_EXCHANGE_FAILED}}) {
        ScriptedAdapter adapter("23", k.waitMs);
        // The greeting comes 1800 ms on: within a window of 2000, after one of 1000.
        adapter.link.Arrive({{1800, B(kGreeting)}});
        adapter.link.On(B("\r"), B(kMenu));
        adapter.link.On(B("8\r"), B(kRestart));
        EXPECT_EQ(static_cast<int>(ResetOver(adapter.h.c())), k.result) << k.waitMs;
    }
}
