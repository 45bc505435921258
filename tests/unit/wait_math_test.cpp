// The POSIX backend's wait arithmetic: 32-bit millisecond waits, which do
// not fit poll()'s int, without overflow.
#include <gtest/gtest.h>

#include <climits>

#include "platform/posix/wait_math.h"

using namespace quelto::os;

TEST(PosixWaits, SocketWaitInMilliseconds) {
    struct Case {
        std::int64_t seconds, microseconds;
        std::uint64_t ms;
    };
    Case const cases[] = {
        {0, 0, 0},
        {0, 1, 1},  // never cut to zero
        {2, 500000, 2500},
        {4294967, 0, 4294967000u},       // the longest whole-second setting
        {4294967, 295000, 0xFFFFFFFFu},  // the longest millisecond setting
        {2147483, 648000, 0x80000000u},  // 2^31 ms
        {-1, -5, 0},                     // a negative part counts as zero
    };
    for (Case const &c : cases) {
        EXPECT_EQ(TimeValMs(c.seconds, c.microseconds), c.ms) << c.seconds << " s " << c.microseconds << " us";
    }
}

TEST(PosixWaits, PollSlicesNeverOverflow) {
    EXPECT_EQ(PollSliceMs(0), 0);
    EXPECT_EQ(PollSliceMs(1), 1);
    EXPECT_EQ(PollSliceMs(2000000), 2);
    EXPECT_EQ(PollSliceMs(2000001), 3);
    EXPECT_EQ(PollSliceMs(std::uint64_t{0xFFFFFFFFu} * 1000000u), INT_MAX);
    EXPECT_EQ(PollSliceMs(~std::uint64_t{0}), INT_MAX);
}
