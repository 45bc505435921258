/*
 * Drives handles through creation, initialisation, finalising and release, and reads the
 * LinkContext behind each to see which fields are set at every stage. Several tests take a
 * TestHandle, which creates on entry and destroys at scope end. Those that must watch the steps
 * apart call Quelto_Alloc, Quelto_Init, Quelto_Done and Quelto_Release themselves, in that order.
 * The rest covers the process attach count, null data with a zero count, and sockets of handles
 * made in turn.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "commands/commands.h"
#include "include/quelto.h"
#include "link/raw_io.h"
#include "library/startup.h"
#include "platform/os.h"
#include "records/link_context.h"
#include "tests/unit/handle.h"
#include "transfer/transfer_job.h"

using namespace quelto;

namespace {
// Makes the socket library missing for the handles created meanwhile.
struct NoSocketLibrary {
    // The setting belongs to the os layer and names no handle, so this guard must be declared
    // before the handle it is meant to affect.
    NoSocketLibrary() { os::HideModuleForTests(os::kSocketLibraryName); }
    // Runs even when a failed assertion leaves the test early, so later tests find the library
    // again.
    ~NoSocketLibrary() { os::HideModuleForTests(nullptr); }
};
}  // namespace

TEST(Lifecycle, InitLeavesAnUnconnectedSerialHandle) {
    TestHandle const h;
    ASSERT_NE(h.h, nullptr);
    LinkContext const &c = h.c();
    EXPECT_EQ(c.comPort, 1);
    EXPECT_EQ(c.comHandle, os::kInvalidHandle);
    EXPECT_EQ(c.tcpSocket, os::kInvalidSocket);
    EXPECT_EQ(c.tcpMode, 0);
    EXPECT_EQ(c.connected, 0);
    EXPECT_EQ(c.tcpTimeout, 0u);
    EXPECT_EQ(c.tcpTimeoutSetting, 0u);
    std::uint32_t wait = 0;
    // The answer 1 means that the wait being replaced was the default, not one set by a caller.
    // Passing 0 asks for the default again, so this probe changes nothing.
    EXPECT_EQ(SetReplyWait(h.c(), &wait), 1u) << "no reply wait of the caller's: " << wait;
    EXPECT_NE(c.readOverlapped.hEvent, nullptr);
    EXPECT_NE(c.writeOverlapped.hEvent, nullptr);
    // With one shared event, a read and a write under way together would signal each other's
    // completion.
    EXPECT_NE(c.readOverlapped.hEvent, c.writeOverlapped.hEvent);
    EXPECT_NE(c.transferMutex, nullptr);
    EXPECT_NE(c.socketLibrary, nullptr);
    EXPECT_NE(c.socketApi.inet_addr, nullptr);
    EXPECT_NE(c.memoryHandle, nullptr);
    EXPECT_EQ(JobOf(h.c()), nullptr);
}

TEST(Lifecycle, InitClearsEverythingButTheMemoryHandle) {
    QueltoMemHandle block = nullptr;
    QueltoHandle const h = Quelto_Alloc(&block);
    ASSERT_NE(h, nullptr);
    ASSERT_NE(block, nullptr);
    LinkContext &c = *Context(h);
    EXPECT_EQ(c.memoryHandle, block);
    // The context is dirtied first, so that Init has something to clear: a fresh block might hold
    // zeros already and prove nothing.
    std::memset(c.exchange.reply, 0x5A, sizeof c.exchange.reply);
    c.exchange.lastCommand = 'A';
    SetReplyWait(c, 77u);
    ASSERT_EQ(Quelto_Init(h), 1);
    EXPECT_EQ(c.memoryHandle, block);
    EXPECT_EQ(c.exchange.reply[100], 0);
    EXPECT_EQ(c.exchange.lastCommand, 0);
    std::uint32_t wait = 0;
    EXPECT_EQ(SetReplyWait(c, &wait), 1u) << "the caller's reply wait is kept: " << wait;
    // Done lets go of the resources but keeps the memory: c is still read below, so those reads
    // must stay before Release.
    Quelto_Done(h);
    EXPECT_EQ(c.readOverlapped.hEvent, nullptr);
    EXPECT_EQ(c.writeOverlapped.hEvent, nullptr);
    EXPECT_EQ(c.transferMutex, nullptr);
    EXPECT_EQ(c.socketLibrary, nullptr);
    EXPECT_EQ(Quelto_Release(&block), nullptr);
}

TEST(Lifecycle, DestroyIgnoresNull) { Quelto_Destroy(nullptr); }

// The same Setup arguments come back at each stage, so a change of result can only come from the
// state of the handle.
TEST(Lifecycle, FinalisedHandleIsRefusedBySetupAndConnect) {
    QueltoMemHandle block = nullptr;
    QueltoHandle const h = Quelto_Alloc(&block);
    ASSERT_NE(h, nullptr);
    // Allocated, never initialised.
    EXPECT_EQ(Quelto_Setup(h, '1', '7', '1', 'N'), 0);
    EXPECT_EQ(Quelto_Connect(h), 0);
    ASSERT_EQ(Quelto_Init(h), 1);
    EXPECT_EQ(Quelto_Setup(h, '1', '7', '1', 'N'), 1);
    Quelto_Done(h);
    EXPECT_EQ(Quelto_Setup(h, '1', '7', '1', 'N'), 0);
    EXPECT_EQ(Quelto_Connect(h), 0);
    Quelto_Release(&block);
}

TEST(Lifecycle, WithoutSocketLibraryTheHandleServesTheSerialLinkOnly) {
    // Declared before the handle and so destroyed after it: the library stays hidden for the
    // handle's whole life.
    NoSocketLibrary const hidden;
    TestHandle const h;
    ASSERT_NE(h.h, nullptr);
    EXPECT_EQ(h.c().socketLibrary, nullptr);
    EXPECT_EQ(h.c().tcpSocket, os::kInvalidSocket);
    EXPECT_EQ(Quelto_TcpIpEx(h.h, "127.0.0.1", "23", "1000"), 0);
    EXPECT_EQ(h.c().tcpMode, 1);  // switched, then refused
    EXPECT_EQ(Quelto_TcpIp(h.h, "127.0.0.1", "23", "1"), 0);
    EXPECT_EQ(Quelto_Connect(h.h), 0);
    // Exchanges fail without reaching for the missing socket layer.
    std::uint8_t data[256];
    std::uint8_t length = 0;
    EXPECT_EQ(Quelto_POLL(h.h, 1, data, &length), 0x83);
    EXPECT_EQ(Quelto_Send(h.h, "x", 1, 10), 0);
    EXPECT_EQ(Quelto_Recv(h.h, data, 1, 10), 0);
    // The serial link stays available.
    EXPECT_EQ(Quelto_Setup(h.h, '1', '7', '1', 'N'), 1);
    EXPECT_EQ(h.c().tcpMode, 0);
}

TEST(ProcessAttach, CountsThisProcessOnly) {
    // main has attached once already. Comparing with the count found here avoids relying on an
    // exact start.
    std::int32_t const attached = AttachCount();
    ASSERT_GE(attached, 1);
    ProcessAttach();
    EXPECT_EQ(AttachCount(), attached + 1);
    ProcessDetach();
    EXPECT_EQ(AttachCount(), attached);
}

// A count of 0 needs no data: a null pointer with it is never read.
TEST(NullWithZeroCount, IsNeverRead) {
    TestHandle const h;
    std::uint8_t length = 0;
    EXPECT_EQ(DebugFrame(h.c(), 1, nullptr, &length), kBadReply);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(QueltoEncodeData(nullptr, 0, nullptr), 0);
    // 256 has nothing in its low 8 bits, and here it counts as 0.
    EXPECT_EQ(QueltoDecodeData(nullptr, 256, nullptr), 0);
}

// Handles made one after another, each the only one: every one gets sockets
// that work (Wine cannot load the socket library again once a process has
// let go of it).
TEST(Lifecycle, HandlesInTurnEachHaveWorkingSockets) {
    for (int turn = 0; turn < 3; ++turn) {
        TestHandle const h;
        ASSERT_NE(h.c().socketLibrary, nullptr) << turn;
        os::Socket mine = os::kInvalidSocket;
        os::Socket peer = os::kInvalidSocket;
        ASSERT_TRUE(os::SocketPairForTests(h.c().socketApi, h.c().socketLibrary, &mine, &peer)) << turn;
        char const sent = 'x';
        char got = 0;
        EXPECT_EQ(h.c().socketApi.send(mine, &sent, 1, 0), 1) << turn;
        EXPECT_EQ(h.c().socketApi.recv(peer, &got, 1, 0), 1) << turn;
        EXPECT_EQ(got, 'x') << turn;
        // The close function comes from the handle's own table, so both sockets must be closed
        // before the handle goes at the end of the turn.
        h.c().socketApi.closesocket(mine);
        h.c().socketApi.closesocket(peer);
    }
}
