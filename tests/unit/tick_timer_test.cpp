#include <gtest/gtest.h>

#include "link/tick_timer.h"
#include "platform/os.h"

using namespace quelto;

namespace {
// Moves the tick count away from the wrap again after a test.
struct TickCountGuard {
    ~TickCountGuard() { os::SetTickCount(0); }
};
}  // namespace

TEST(TickCount, IsPreciseToTheMillisecond) {
    // Watch the count change: a millisecond count steps by one while this
    // thread runs; a counter of the 16 ms system timer never does.
    int singleSteps = 0;
    std::uint32_t last = os::TickCount();
    std::uint64_t const until = os::MonotonicNs() + 2'000'000'000u;
    while (singleSteps < 5 && os::MonotonicNs() < until) {
        std::uint32_t const now = os::TickCount();
        if (now != last) {
            singleSteps += now - last == 1;
            last = now;
        }
    }
    EXPECT_EQ(singleSteps, 5);
    std::uint32_t const start = os::TickCount();
    os::SleepMs(3);
    EXPECT_GE(os::TickCount() - start, 3u);
}

TEST(TickTimer, MeasuresAndExpires) {
    TickTimer t(20);
    EXPECT_FALSE(t.Expired());
    EXPECT_GT(t.Remaining(), 0u);
    PauseMs(20);
    EXPECT_TRUE(t.Expired());
    EXPECT_EQ(t.Remaining(), 0u);
}

TEST(TickTimer, AWrapMakesTheReadingTheNewStart) {
    TickCountGuard const guard;
    os::SetTickCount(0xFFFFFFFFu - 5);  // wraps in about 5 ms
    TickTimer t(30);
    std::uint32_t const before = os::TickCount();
    PauseMs(30);
    std::uint32_t const waited = os::TickCount() - before;  // modular: across the wrap
    // The wait counts again from the wrap, so it lasts longer than its span.
    EXPECT_GE(waited, 30u + 4u);
    EXPECT_LT(waited, 30u + 5u + 100u);
    // A timer that first reads after the wrap starts again from there.
    EXPECT_LT(t.Elapsed(), 5u);
}

TEST(TickTimer, PauseIsNeverShorterThanAsked) {
    for (std::uint32_t ms : {1u, 5u, 14u}) {
        std::uint32_t const start = os::TickCount();
        PauseMs(ms);
        EXPECT_GE(os::TickCount() - start, ms);
    }
}
