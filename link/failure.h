// The most recent failure on a handle: noted by whichever layer met it (the
// link, an exchange, a transfer worker, the modem), read by
// Quelto_LastFailure from any thread, and written into the trace.
#pragma once

#include <cstddef>
#include <cstdint>

#include "records/link_context.h"

namespace quelto {

// Replaces the record, under the process's monitor, and traces its line.
// The subject says what the step was done on (a port, a host, a path, a
// terminal and command); detail is what the step's text needs (a wait, a
// position, a status).
void NoteFailure(LinkContext &c, FailedStep step, std::uint32_t osError, std::uint32_t detail, char const *format,
                 ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 5, 6)))
#endif
    ;

// How many failures the handle has noted: a call compares the count before
// and after a step to see whether the step noted one.
std::uint32_t FailuresNoted(LinkContext const &c);

// What a worker's failures are part of, copied into each record it notes
// (null: nothing). The text must live as long as it is set.
void SetFailureContext(LinkContext &c, char const *context);

// The longest line: what Quelto_LastFailure gives at most.
constexpr std::size_t kFailureLineMax = 255;

// The line a person reads: "[context: ]what failed[: why][ (error N)] at
// TIME UTC", cut to room - 1 characters and terminated (nothing with room
// 0); an empty text when nothing failed. Returns the system's error number,
// or 0.
std::uint32_t FailureLine(LinkContext const &c, char *text, std::size_t room);

}  // namespace quelto
