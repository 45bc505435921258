// The POSIX backend's waits: 32-bit millisecond waits, which do not fit
// poll()'s int, without overflow; sockets of any descriptor number.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "platform/os.h"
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

// A host with a thousand lines holds descriptors past 1023, which select()
// cannot wait on: every socket wait must work there as anywhere.
TEST(PosixWaits, SocketWaitsPastDescriptor1023) {
    ASSERT_GE(RaiseDescriptorLimit(1200), 1200u) << "the test needs 1200 descriptors";
    Module const library = ModuleLoad(kSocketLibraryName);
    ASSERT_NE(library, nullptr);
    SocketApi api{};
    void *entries[kSocketApiEntries];
    for (std::size_t i = 0; i < kSocketApiEntries; ++i) entries[i] = ModuleSymbol(library, kSocketEntryNames[i]);
    std::memcpy(&api, entries, sizeof api);
    std::vector<Socket> held;
    Socket mine = kInvalidSocket;
    Socket peer = kInvalidSocket;
    while (peer == kInvalidSocket || peer < 1100) {
        ASSERT_TRUE(SocketPairForTests(api, library, &mine, &peer));
        held.push_back(mine);
        held.push_back(peer);
    }
    EXPECT_EQ(SocketWait(api, peer, false, 20), 0);  // nothing to read yet
    EXPECT_EQ(SocketWait(api, peer, true, 20), 1);
    char const sent = 'x';
    ASSERT_EQ(api.send(mine, &sent, 1, 0), 1);
    EXPECT_EQ(SocketWait(api, peer, false, 1000), 1);
    // The Windows-style select of the socket library, too.
    FdSet readable{1, {peer}};
    TimeVal const wait{1, 0};
    EXPECT_EQ(api.select(0, &readable, nullptr, nullptr, &wait), 1);
    EXPECT_EQ(readable.count, 1u);
    EXPECT_EQ(readable.sockets[0], peer);
    for (Socket s : held) api.closesocket(s);
    ModuleFree(library);
}
