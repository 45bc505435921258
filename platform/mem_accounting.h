// The test hooks of the memory calls, kept the same on every system: a planned
// allocation failure and a count of the blocks held. No OS header here.
#pragma once

#include <cstdint>

namespace quelto::os {

// True when this allocation is the one FailMemAllocForTests planned to fail.
bool AllocationPlannedToFail();
void CountBlockTaken();
void CountBlockFreed();

}  // namespace quelto::os
