// The test hooks of the OS boundary, kept the same on every system: a planned
// allocation or thread creation failure and a count of the blocks held, and
// the tick count's shift and virtual clock. No OS header here.
#pragma once

#include <cstdint>

namespace quelto::os {

// True when this allocation is the one FailMemAllocForTests planned to fail.
bool AllocationPlannedToFail();
void CountBlockTaken();
void CountBlockFreed();
// True when this thread creation is the one FailThreadCreateForTests planned to fail.
bool ThreadCreationPlannedToFail();

// Each backend's reading of its monotonic clock in milliseconds, from which
// its TickCount is made.
std::uint32_t MonotonicMs();
// The tick count for a reading of MonotonicMs: the virtual clock's instead
// while it runs, shifted by SetTickCount.
std::uint32_t TickCountFrom(std::uint32_t monotonicMs);
// A sleep on the virtual clock, while it runs: the sleep observer is told,
// the clock moves on at once, and true is returned; false when the clock is
// the system's, and the caller sleeps.
bool SleptOnVirtualClock(std::uint32_t ms);

}  // namespace quelto::os
