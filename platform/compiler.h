// What differs between compilers, not systems: kept here so that no other
// folder needs a conditional for it.
#pragma once

// A function whose arguments from `firstAt` on are formatted by the printf
// format at `formatAt` (1-based, as the compiler counts): checked where the
// compiler can.
#if defined(__GNUC__)
#define QUELTO_PRINTF(formatAt, firstAt) __attribute__((__format__(__printf__, formatAt, firstAt)))
#else
#define QUELTO_PRINTF(formatAt, firstAt)
#endif
