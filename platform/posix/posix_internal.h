// Shared between the POSIX backend's files only.
#pragma once

#include <poll.h>

#include <cstdint>

namespace quelto::os {
// The entry point of the built-in socket library with this name, or null.
void *SocketEntryPoint(char const *name);

constexpr std::uint64_t kPollForever = ~std::uint64_t{0};
// poll() for waitMs in all: retried after a signal with the time that is left,
// and in several polls when the wait is longer than one poll can take.
int PollFor(pollfd *fds, nfds_t count, std::uint64_t waitMs);
}  // namespace quelto::os
