// The most recent failure on a handle: noted by whichever layer met it (the
// link, an exchange, a transfer worker, the modem), read by
// Quelto_LastFailure and Quelto_FailureKind from any thread, and written into
// the trace beside the exchanges.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/compiler.h"
#include "records/link_context.h"

namespace quelto {

// Replaces the record, under the process's monitor, and traces its line.
// The subject says what the step was done on (a port, a host, a path, a
// terminal and command); detail is what the step's text needs (a wait, a
// position, a status).
void NoteFailure(LinkContext &c, FailedStep step, std::uint32_t osError, std::uint32_t detail, char const *format, ...)
    QUELTO_PRINTF(5, 6);

// As NoteFailure, of a kind given by the caller: a give-up whose kind is
// its last try's cause.
void NoteFailureOfKind(LinkContext &c, FailureKind kind, FailedStep step, std::uint32_t osError, std::uint32_t detail,
                       char const *format, ...) QUELTO_PRINTF(6, 7);

// The kind of a try that ended with status (a QUELTO_* exchange result):
// what the try noted, when the count moved past notedBefore, else what the
// status says.
FailureKind KindOfTry(LinkContext const &c, std::uint32_t notedBefore, std::uint32_t status);

// The kind of the most recent failure, under the monitor, and the count.
FailureKind LastFailureKind(LinkContext const &c, std::uint32_t *noted);

// The record as it stands, and the same noted again: a cause that a later
// step's failure must not hide.
FailureRecord SavedFailure(LinkContext const &c);
void RenoteFailure(LinkContext &c, FailureRecord const &r);

// How many failures the handle has noted: a call compares the count before
// and after a step to see whether the step noted one.
std::uint32_t FailuresNoted(LinkContext const &c);

// What the failures that this thread's calls note on the handle are part of
// (a transfer's worker: "download of ..."), for the scope's life; the text
// must live as long. The context travels with the calls it covers, so that
// another thread's call on the same handle (a start refused while the
// transfer runs) is never filed under it.
class FailureContext {
public:
    FailureContext(LinkContext const &c, char const *text);
    ~FailureContext();
    FailureContext(FailureContext const &) = delete;
    FailureContext &operator=(FailureContext const &) = delete;

    // The innermost context of this thread for the handle; null: none.
    static char const *Of(LinkContext const &c);

private:
    LinkContext const *c_;
    char const *text_;
    FailureContext *outer_;
};

// The longest line: what Quelto_LastFailure gives at most.
constexpr std::size_t kFailureLineMax = 255;

// The line a person reads: "[context: ]what failed[: why][ (error N)] at
// TIME UTC", cut to room - 1 characters and terminated (nothing with room
// 0); an empty text when nothing failed. Returns the system's error number,
// or 0.
std::uint32_t FailureLine(LinkContext const &c, char *text, std::size_t room);

}  // namespace quelto
