// The header promises that no call throws: every export runs its body
// through Shielded, which catches whatever the body lets out (an allocation
// that failed, above all) and returns the export's failure result instead,
// noting the failure on the handle where the call has one.
#pragma once

#include <exception>
#include <new>

#include "include/quelto.h"

namespace quelto {

// Notes on handle (not null) that call ended early: out of memory when
// outOfMemory, else an error inside the library. Throws nothing.
void NoteCallAborted(QueltoHandle handle, char const *call, bool outOfMemory) noexcept;

// Runs body() and returns what it returns; failure if it throws. call names
// the export ("Quelto_ModemInit"); handle is where the failure is noted, or
// null where there is none or it may be gone (the calls that free it).
template <typename Result, typename Body>
Result Shielded(char const *call, QueltoHandle handle, Result failure, Body &&body) noexcept {
    try {
        return body();
    } catch (std::bad_alloc const &) {
        NoteCallAborted(handle, call, true);
    } catch (...) {
        NoteCallAborted(handle, call, false);
    }
    return failure;
}

// The same for an export without a result.
template <typename Body>
void Shielded(char const *call, QueltoHandle handle, Body &&body) noexcept {
    try {
        body();
    } catch (std::bad_alloc const &) {
        NoteCallAborted(handle, call, true);
    } catch (...) {
        NoteCallAborted(handle, call, false);
    }
}

}  // namespace quelto
