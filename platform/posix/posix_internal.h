// Shared between the POSIX backend's files only.
#pragma once

namespace quelto::os {
// The entry point of the built-in socket library with this name, or null.
void *SocketEntryPoint(char const *name);
}  // namespace quelto::os
