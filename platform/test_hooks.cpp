#include "platform/test_hooks.h"

#include <atomic>

#include "platform/os.h"

namespace quelto::os {

namespace {
std::atomic<std::uint32_t> failAllocIn{0};
std::atomic<std::uint32_t> failThreadIn{0};
std::atomic<std::int32_t> blocksHeld{0};

// Counts a planned failure down; true for the planned one.
bool PlannedToFail(std::atomic<std::uint32_t> &in) {
    std::uint32_t n = in.load();
    while (n != 0) {
        if (in.compare_exchange_weak(n, n - 1)) return n == 1;
    }
    return false;
}

std::atomic<std::uint32_t> tickShift{0};
// Tests and fuzzing: a clock that only sleeps move, at once.
std::atomic<bool> virtualClock{false};
std::atomic<std::uint32_t> virtualMs{0};
std::atomic<SleepObserver> sleepObserver{nullptr};

std::uint32_t BaseMs(std::uint32_t monotonicMs) { return virtualClock.load() ? virtualMs.load() : monotonicMs; }
}  // namespace

bool AllocationPlannedToFail() { return PlannedToFail(failAllocIn); }
bool ThreadCreationPlannedToFail() { return PlannedToFail(failThreadIn); }
void CountBlockTaken() { ++blocksHeld; }
void CountBlockFreed() { --blocksHeld; }

void FailMemAllocForTests(std::uint32_t nth) { failAllocIn.store(nth); }
void FailThreadCreateForTests(std::uint32_t nth) { failThreadIn.store(nth); }
std::int32_t MemBlocksHeldForTests() { return blocksHeld.load(); }

std::uint32_t TickCountFrom(std::uint32_t monotonicMs) {
    return BaseMs(monotonicMs) + tickShift.load(std::memory_order_relaxed);
}
void SetTickCount(std::uint32_t value) { tickShift.store(value - BaseMs(MonotonicMs())); }

void UseVirtualClockForTests(bool on) {
    virtualMs.store(MonotonicMs());
    virtualClock.store(on);
}
void ObserveSleepsForTests(SleepObserver observer) { sleepObserver.store(observer); }

bool SleptOnVirtualClock(std::uint32_t ms) {
    if (!virtualClock.load()) return false;
    if (SleepObserver const observer = sleepObserver.load()) observer(ms);
    virtualMs.fetch_add(ms);
    return true;
}

}  // namespace quelto::os
