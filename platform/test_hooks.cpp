/*
 * Holds process-wide atomics behind the test hooks: tests store the 1-based number of the call
 * that is to fail, each creation call counts it down, and 0 plans no failure.
 */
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
        // With 3 stored, the third call finds n at 1 and fails; a lost exchange reloads n and
        // tries again.
        if (in.compare_exchange_weak(n, n - 1)) return n == 1;
    }
    return false;
}
}  // namespace

bool AllocationPlannedToFail() { return PlannedToFail(failAllocIn); }
bool ThreadCreationPlannedToFail() { return PlannedToFail(failThreadIn); }
void CountBlockTaken() { ++blocksHeld; }
void CountBlockFreed() { --blocksHeld; }

void FailMemAllocForTests(std::uint32_t nth) { failAllocIn.store(nth); }
void FailThreadCreateForTests(std::uint32_t nth) { failThreadIn.store(nth); }
std::int32_t MemBlocksHeldForTests() { return blocksHeld.load(); }

}  // namespace quelto::os
