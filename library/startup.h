// The process attach and detach hooks' own state.
#pragma once

#include <cstdint>

namespace quelto {

// How many times this process has attached the library and not yet
// detached it: a count of this process alone, never of others.
std::int32_t AttachCount();

}  // namespace quelto
