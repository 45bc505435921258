// Arithmetic of the POSIX backend's waits, apart so that it can be tested
// without waiting: a 32-bit millisecond wait does not fit poll()'s int.
#pragma once

#include <climits>
#include <cstdint>

namespace quelto::os {

// A Windows Sockets wait of seconds and microseconds in whole milliseconds,
// rounded up so that a short wait is never cut to zero; negative parts count
// as zero.
constexpr std::uint64_t TimeValMs(std::int64_t seconds, std::int64_t microseconds) {
    std::uint64_t const s = seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
    std::uint64_t const us = microseconds > 0 ? static_cast<std::uint64_t>(microseconds) : 0;
    return s * 1000u + (us + 999u) / 1000u;
}

// The time-out of the next poll() when leftNs remain: rounded up to whole
// milliseconds, at most what an int holds (a longer wait takes more polls).
constexpr int PollSliceMs(std::uint64_t leftNs) {
    std::uint64_t const ms = leftNs / 1000000u + (leftNs % 1000000u != 0 ? 1u : 0u);
    return ms > static_cast<std::uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}

}  // namespace quelto::os
