// The test hooks of the OS boundary, kept the same on every system: a planned
// allocation or thread creation failure and a count of the blocks held. No OS
// header here.
#pragma once

#include <cstdint>

namespace quelto::os {

// True when this allocation is the one FailMemAllocForTests planned to fail.
bool AllocationPlannedToFail();
void CountBlockTaken();
void CountBlockFreed();
// True when this thread creation is the one FailThreadCreateForTests planned to fail.
bool ThreadCreationPlannedToFail();

}  // namespace quelto::os
