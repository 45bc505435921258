/*
 * Keeps the planned-failure countdown and the held-block count in atomics, so allocating threads
 * can share them.
 */
#include "platform/mem_accounting.h"

#include <atomic>

#include "platform/os.h"

namespace quelto::os {

namespace {
std::atomic<std::uint32_t> failAllocIn{0};
std::atomic<std::int32_t> blocksHeld{0};
}  // namespace

bool AllocationPlannedToFail() {
    std::uint32_t n = failAllocIn.load();
    while (n != 0) {
        // With 3 planned, only the third call returns true. A failed exchange reloads n.
        if (failAllocIn.compare_exchange_weak(n, n - 1)) return n == 1;
    }
    return false;
}
void CountBlockTaken() { ++blocksHeld; }
void CountBlockFreed() { --blocksHeld; }

void FailMemAllocForTests(std::uint32_t nth) { failAllocIn.store(nth); }
std::int32_t MemBlocksHeldForTests() { return blocksHeld.load(); }

}  // namespace quelto::os
