// Why a call failed: the handle's most recent failure in words and by its
// kind, read from any thread while the record is live.
#include "include/quelto.h"
#include "library/handle_gate.h"
#include "library/shield.h"
#include "trace/failure.h"
#include "records/link_context.h"

using namespace quelto;

extern "C" {

// No handle to note an abort on: these may meet one that is gone.
uint32_t QUELTO_CALL Quelto_LastFailure(QueltoHandle handle, char *text, uint32_t size) {
    return Shielded("Quelto_LastFailure", nullptr, uint32_t{0}, [&]() -> std::uint32_t {
        if (text == nullptr) size = 0;
        if (!EnterReader(handle)) {
            if (size != 0) text[0] = 0;
            return 0;
        }
        std::uint32_t const error = FailureLine(*Context(handle), text, size);
        Leave(*Context(handle), Entry::Reader);
        return error;
    });
}

uint32_t QUELTO_CALL Quelto_FailureKind(QueltoHandle handle, uint32_t *serial) {
    return Shielded("Quelto_FailureKind", nullptr, uint32_t{0}, [&]() -> std::uint32_t {
        std::uint32_t noted = 0;
        FailureKind kind = FailureKind::None;
        if (EnterReader(handle)) {
            kind = LastFailureKind(*Context(handle), &noted);
            Leave(*Context(handle), Entry::Reader);
        }
        if (serial != nullptr) *serial = noted;
        return static_cast<std::uint32_t>(kind);
    });
}

}  // extern "C"
