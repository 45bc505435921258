// Threads that run only once released, and manual-reset events.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/os.h"

using namespace quelto;

namespace {
void Count(void *p) { static_cast<std::atomic<int> *>(p)->fetch_add(1); }
}  // namespace

TEST(OsThreads, RunOnlyOnceReleasedAndNeverWhenDiscarded) {
    std::atomic<int> runs{0};
    os::Thread const t = os::ThreadCreate(Count, &runs);
    ASSERT_NE(t, nullptr);
    // A thread that started on creation would have these 30 ms to count itself, so a zero
    // afterwards shows that it really waits.
    os::SleepMs(30);
    EXPECT_EQ(runs.load(), 0);  // created, not yet released
    os::ThreadRelease(t);
    os::ThreadJoin(t);
    EXPECT_EQ(runs.load(), 1);

    // The count stands at 1 from the first thread, so a run of this one would show as 2.
    os::Thread const never = os::ThreadCreate(Count, &runs);
    ASSERT_NE(never, nullptr);
    os::ThreadDiscard(never);
    EXPECT_EQ(runs.load(), 1);
}

TEST(OsEvents, ManualResetEvent) {
    os::Handle const e = os::EventCreate();
    ASSERT_NE(e, nullptr);
    EXPECT_FALSE(os::EventWait(e, 0));
    std::uint64_t const start = os::MonotonicNs();
    EXPECT_FALSE(os::EventWait(e, 40));
    // 39 ms in nanoseconds, which lets the 40 ms wait measure up to 1 ms short.
    EXPECT_GE(os::MonotonicNs() - start, 39000000u);
    os::EventSet(e);
    EXPECT_TRUE(os::EventWait(e, 0));
    // If the wait before had used up the event, this one would never return.
    EXPECT_TRUE(os::EventWait(e, os::kWaitForever));  // stays set until reset
    os::EventReset(e);
    EXPECT_FALSE(os::EventWait(e, 0));
    os::HandleClose(e);
}

// A failing call of the boundary leaves its own number for LastError(), or
// 0 when no system call failed: never what an earlier call left.
TEST(OsErrors, AFailureGivesItsOwnNumber) {
    ASSERT_EQ(quelto::os::FileOpenRead("/no/such/folder/for/quelto/x"), quelto::os::kNoFile);
    std::uint32_t const stale = quelto::os::LastError();
    ASSERT_NE(stale, 0u);
    quelto::os::FailThreadCreateForTests(1);
    EXPECT_EQ(quelto::os::ThreadCreate([](void *) {}, nullptr), nullptr);
    quelto::os::FailThreadCreateForTests(0);
    EXPECT_NE(quelto::os::LastError(), 0u) << "the thread's failure has a number";
    EXPECT_NE(quelto::os::LastError(), stale);

    ASSERT_EQ(quelto::os::FileOpenRead("/no/such/folder/for/quelto/x"), quelto::os::kNoFile);
    quelto::os::LineSettings settings{};
    settings.DCBlength = sizeof settings;
    settings.BaudRate = 9600;
    settings.ByteSize = 9;  // no driver takes it
    EXPECT_FALSE(quelto::os::PortSetState(quelto::os::kInvalidHandle, settings));
    EXPECT_NE(quelto::os::LastError(), stale);

    // The system's words for a number, from any thread.
    char words[160] = "";
    quelto::os::ErrorText(stale, words, sizeof words);
    EXPECT_NE(words[0], 0);
}
