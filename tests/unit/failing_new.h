// A planned failure of operator new in the unit tests, as the OS's planned
// failures are in platform/test_hooks: the unit-test binary replaces the
// global operator new with one that throws std::bad_alloc on the nth
// allocation from the plan, on any thread.
#pragma once

#include <cstdint>

namespace failing_new {

// The nth allocation from now throws (1: the next); 0: none does.
void ThrowOnAllocation(std::uint32_t nth);
// True while the planned allocation has not been made.
bool Pending();

}  // namespace failing_new
