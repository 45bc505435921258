// The table of the process's live records and the gate of the calls that may
// overlap on one handle (Quelto_StLoad, the transfer starts, Quelto_Done,
// Quelto_Destroy, Quelto_Release, the failure readers). Every step is taken
// under the process's monitor: a record is looked up in the table and counted
// in one hold, and leaves the table before its memory goes, so a call that
// comes too late finds no record and is refused instead of reading freed
// memory.
#pragma once

#include "include/quelto.h"
#include "records/link_context.h"

namespace quelto {

// A record joins the table when it is made (false: no memory for the entry).
bool JoinLive(LinkContext &c);

// How a control call got in: counted among the control calls (the handle is
// initialised and no Done has begun), as a reader only (live but finalised
// or being finalised: the call may note why it refuses), or not at all (no
// live record: nothing may be touched).
enum class Entry : std::uint8_t { Refused, Control, Reader };
Entry EnterControl(QueltoHandle handle);
// A call that only reads the record: live is enough (false: refused).
bool EnterReader(QueltoHandle handle);
void Leave(LinkContext &c, Entry entry);

// A Done counts itself in when the handle is live (false: refused); an Init
// also only while no release has begun, since it rewrites the record.
bool JoinFinalisers(QueltoHandle handle, bool toInit = false);
// A counted Done waits for the one finalising; true: this one finalises,
// and newcomers are turned away until EndFinalise, which counts it out.
bool BeginFinalise(LinkContext &c);
void EndFinalise(LinkContext &c, bool finalised);
// A finalisation waits until the control calls inside have left.
void AwaitControlsOut(LinkContext &c);

// The one release of a record, by its handle or its memory block: counted as
// a Done (false or null: refused, the record is not live or its release has
// begun). LeaveLive then takes it out of the table and waits for every other
// call to have left; the memory may go afterwards.
bool ClaimRelease(QueltoHandle handle);
LinkContext *ClaimRelease(QueltoMemHandle block);
void LeaveLive(LinkContext &c);

}  // namespace quelto
