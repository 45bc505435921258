#include "library/shield.h"

#include "trace/failure.h"
#include "records/link_context.h"

namespace quelto {

void NoteCallAborted(QueltoHandle handle, char const *call, bool outOfMemory) noexcept {
    if (handle == nullptr) return;
    // The note formats into fixed buffers; should anything in it throw after
    // all, the result alone says that the call failed.
    try {
        NoteFailure(*Context(handle), FailedStep::CallAborted, 0, outOfMemory ? 1 : 0, "%s", call);
    } catch (...) {
    }
}

}  // namespace quelto
