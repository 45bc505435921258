// The collection loop of the adapter reset over a real socket, with the
// adapter played in process: markers split over reads, a marker that comes
// only after the window, a window of 0, a full buffer, and the window across
// a wrap of the 30-bit tick count (by moving the clock).
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "adapter/await_text.h"
#include "link/transport.h"
#include "platform/os.h"
#include "tests/unit/handle.h"

using namespace quelto;

namespace {
double NowMs() { return static_cast<double>(os::MonotonicNs()) / 1e6; }

// One piece the adapter sends, so many ms after the start; or its close.
struct Piece {
    std::uint32_t atMs;
    std::string bytes;
    bool close = false;
};

// A handle connected to an in-process adapter that sends its pieces on time.
class PlayedAdapter {
public:
    explicit PlayedAdapter(std::uint32_t windowMs) {
        LinkContext &c = h_.c();
        ok_ = os::SocketPairForTests(c.socketApi, c.socketLibrary, &mine_, &peer_);
        c.tcpMode = 1;
        c.tcpSocket = mine_;
        c.connected = ok_ ? 1 : 0;
        c.tcpTimeout = kAdapterWaitMs;
        c.tcpTimeoutSetting = windowMs;
    }
    ~PlayedAdapter() {
        if (thread_ != nullptr) os::ThreadJoin(thread_);
        LinkDisconnect(h_.c());
        if (peer_ != os::kInvalidSocket) h_.c().socketApi.closesocket(peer_);
    }
    PlayedAdapter(PlayedAdapter const &) = delete;
    PlayedAdapter &operator=(PlayedAdapter const &) = delete;

    bool Ok() const { return ok_; }
    LinkContext &c() { return h_.c(); }

    // Pieces at 0 go out now; the others from a thread, on time.
    void Play(std::vector<Piece> pieces) {
        pieces_ = std::move(pieces);
        startMs_ = NowMs();
        while (next_ < pieces_.size() && pieces_[next_].atMs == 0) SendNext();
        if (next_ < pieces_.size()) {
            thread_ = os::ThreadCreate(Run, this);
            os::ThreadRelease(thread_);
        }
    }

private:
    static void Run(void *self) {
        auto &a = *static_cast<PlayedAdapter *>(self);
        while (a.next_ < a.pieces_.size()) {
            double const due = a.startMs_ + a.pieces_[a.next_].atMs;
            double const now = NowMs();
            if (due > now) os::SleepMs(static_cast<std::uint32_t>(due - now) + 1);
            a.SendNext();
        }
    }
    void SendNext() {
        Piece const &p = pieces_[next_++];
        os::SocketApi const &api = h_.c().socketApi;
        if (p.close) {
            api.shutdown(peer_, os::kShutdownBoth);
            api.closesocket(peer_);
            peer_ = os::kInvalidSocket;
        } else {
            api.send(peer_, p.bytes.data(), static_cast<int>(p.bytes.size()), 0);
        }
    }

    TestHandle h_;
    bool ok_ = false;
    os::Socket mine_ = os::kInvalidSocket;
    os::Socket peer_ = os::kInvalidSocket;
    std::vector<Piece> pieces_;
    std::size_t next_ = 0;
    double startMs_ = 0;
    os::Thread thread_ = nullptr;
};

struct TickCountGuard {
    ~TickCountGuard() { os::SetTickCount(0); }
};

char const *const kContinue[] = {"continue"};
std::string const kGreeting = "\r\nSerial Server Setup Program   firmware 1.20\r\n\r\nPress <Enter> to continue ...";
}  // namespace

TEST(AwaitText, CollectsUntilTheMarkerHasComeAndTheLineIsQuiet) {
    struct Case {
        char const *what;
        std::uint32_t windowMs;
        std::int32_t backStep;
        std::vector<Piece> pieces;
        bool seen;
        bool quiet;
        std::string text;
        double atLeastMs;  // pauses and socket waits that must have passed
    };
    std::string const head = kGreeting.substr(0, kGreeting.size() - 7);  // "... conti"
    std::string const tail = kGreeting.substr(kGreeting.size() - 7);     // "nue ..."
    Case const cases[] = {
        // The marker's read, its pause, a quiet read (a full socket wait) and its pause.
        {"whole greeting", 3000, 7, {{0, kGreeting}}, true, true, kGreeting, 750},
        {"marker split over two reads", 3000, 7, {{0, head}, {200, tail}}, true, true, kGreeting, 1000},
        // Without a step back, the new bytes alone never hold the marker: the window passes.
        {"split marker, no back-step", 600, 0, {{0, head}, {200, tail}}, false, true, kGreeting, 1500},
        // The window is over after the first read; the settle stage still finds it.
        {"marker only after the window",
         0,
         7,
         {{0, head.substr(0, 20)}, {150, head.substr(20) + tail}},
         true,
         true,
         kGreeting,
         1000},
        {"nothing in a window of 0", 0, 7, {}, false, true, "", 1000},
        // A close is a quiet read too, and it comes at once.
        {"marker, then the adapter closes", 3000, 7, {{0, kGreeting}, {100, "", true}}, true, true, kGreeting, 500},
    };
    for (Case const &c : cases) {
        PlayedAdapter adapter(c.windowMs);
        ASSERT_TRUE(adapter.Ok());
        std::array<char, 4096> text;
        text.fill('#');
        double const start = NowMs();
        adapter.Play(c.pieces);
        AwaitOutcome const got = AwaitText(adapter.c(), text, kContinue, c.backStep);
        double const took = NowMs() - start;
        EXPECT_EQ(got.seen, c.seen) << c.what;
        EXPECT_EQ(got.quiet, c.quiet) << c.what;
        EXPECT_EQ(std::string(text.data()), c.text) << c.what;
        EXPECT_EQ(got.length, c.text.size()) << c.what;
        // Each wait of 250 ms is timed by the millisecond tick count: begun
        // within a tick, it may end up to 1 ms short of real time.
        EXPECT_GE(took, c.atLeastMs - c.atLeastMs / 250) << c.what;
        EXPECT_LT(took, c.atLeastMs + c.windowMs + 3000) << c.what;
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
        PlayedAdapter adapter(5000);  // the window never ends it
        ASSERT_TRUE(adapter.Ok());
        std::array<char, 80> area;
        area.fill('#');
        std::span<char> const buffer(area.data(), 64);
        double const start = NowMs();
        adapter.Play({{0, c.sent}});
        AwaitOutcome const got = AwaitText(adapter.c(), buffer, kContinue, 7);
        EXPECT_EQ(got.seen, c.seen) << c.what;
        EXPECT_FALSE(got.quiet) << c.what;
        EXPECT_EQ(got.length, 63u) << c.what;
        EXPECT_EQ(area[63], 0) << c.what;
        EXPECT_EQ(std::string(area.data()), c.sent.substr(0, 63)) << c.what;
        for (std::size_t i = 64; i < area.size(); ++i) EXPECT_EQ(area[i], '#') << c.what << " at " << i;
        EXPECT_LT(NowMs() - start, 2500) << c.what;
    }
}

TEST(AwaitText, ASocketErrorEndsAtOnce) {
    PlayedAdapter adapter(3000);
    ASSERT_TRUE(adapter.Ok());
    LinkContext &c = adapter.c();
    os::Socket const socket = c.tcpSocket;
    c.tcpSocket = os::kInvalidSocket;  // every read fails
    std::array<char, 64> text{};
    double const start = NowMs();
    AwaitOutcome const got = AwaitText(c, text, kContinue, 7);
    EXPECT_LT(NowMs() - start, 200);  // not even one pause
    c.tcpSocket = socket;
    EXPECT_FALSE(got.seen);
    EXPECT_FALSE(got.quiet);
    EXPECT_EQ(text[0], 0);
}

TEST(AwaitText, TheWindowStartsAgainWhenThe30BitTickCountWraps) {
    TickCountGuard const guard;
    constexpr std::uint32_t kWindowMs = 1000;
    PlayedAdapter adapter(kWindowMs);
    ASSERT_TRUE(adapter.Ok());
    std::array<char, 64> text{};
    // The low 30 bits wrap 100 ms from now, during the first read; the 32-bit
    // count does not.
    os::SetTickCount(kAdapterTickMask - 99);
    double const start = NowMs();
    AwaitOutcome const got = AwaitText(adapter.c(), text, kContinue, 7);
    double const took = NowMs() - start;
    EXPECT_FALSE(got.seen);
    EXPECT_TRUE(got.quiet);
    // The first read and pause (500 ms) end after the wrap: the window counts
    // from there, then the quiet read and its pause follow. Counted from the
    // start, or on 32 bits, it would end 500 ms sooner.
    EXPECT_GE(took, 500 + kWindowMs + 500);
    EXPECT_LT(took, 500 + kWindowMs + 500 + 2500);
}
