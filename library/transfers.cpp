// The background transfer calls: their arguments mapped to the host side,
// each past the gate of the calls that may overlap on a handle.
#include "include/quelto.h"
#include "library/handle_gate.h"
#include "library/shield.h"
#include "trace/failure.h"
#include "records/link_context.h"
#include "transfer/transfer_job.h"

using namespace quelto;

namespace {
// The path form of the host side: the kind is fixed and the memory block stays null.
HostSide FileSide(char const *path) { return {kHostFile, path, nullptr}; }
// The caller's one untyped pointer lands in the field that its kind names, and the other field
// stays null. A kind that is neither file nor memory leaves both null and is passed on for
// StartTransfer to see.
HostSide KindSide(std::uint32_t kind, void const *where) {
    // Narrowed before the comparisons, so the kind that is tested is also the kind that is stored.
    auto const k = static_cast<std::uint16_t>(kind);
    return {k, k == kHostFile ? static_cast<char const *>(where) : nullptr,
            k == kHostMemory ? static_cast<QueltoMemoryBlock const *>(where) : nullptr};
}

// The common path of the four start calls, which differ only in the host side and the direction.
// Gives 1 when the transfer was started, else 0.
std::uint16_t Start(QueltoHandle handle, std::uint32_t address, std::uint32_t replyTimeout, std::uint32_t retryLimit,
                    char const *terminalName, HostSide const &host, bool download) {
    Entry const entry = EnterControl(handle);
    if (entry == Entry::Refused) return 0;  // no live record: nothing to note it in
    // The record may be used from here to Leave: the count taken on entry holds back LeaveLive,
    // and so the freeing of the memory.
    LinkContext &c = *Context(handle);
    bool started = false;
    // A reader's entry is enough to note the reason, but not to start a worker.
    if (entry == Entry::Reader) {
        NoteFailure(c, FailedStep::NotStarted, 0, 0,
                    "the handle is finalised or not initialised: Quelto_Init() makes it usable again");
    } else {
        started = StartTransfer(c, download, address, replyTimeout, retryLimit, terminalName, host);
    }
    // Needs the same entry that EnterControl gave, since it decides which count falls. Nothing may
    // touch the record after this.
    Leave(c, entry);
    return started ? 1 : 0;
}
}  // namespace

extern "C" {

// No handle to note an abort on: these may meet one that is gone.
uint16_t QUELTO_CALL Quelto_DnLoad(QueltoHandle handle, uint32_t address, char const *terminalName,
                                   char const *hostPath, uint32_t replyTimeout, uint32_t retryLimit) {
    return Shielded("Quelto_DnLoad", nullptr, uint16_t{0}, [&] {
        return Start(handle, address, replyTimeout, retryLimit, terminalName, FileSide(hostPath), true);
    });
}

// The host path comes before the terminal name here, the reverse of Quelto_DnLoad; Start takes
// them in one fixed order.
uint16_t QUELTO_CALL Quelto_UpLoad(QueltoHandle handle, uint32_t address, char const *hostPath,
                                   char const *terminalName, uint32_t replyTimeout, uint32_t retryLimit) {
    return Shielded("Quelto_UpLoad", nullptr, uint16_t{0}, [&] {
        return Start(handle, address, replyTimeout, retryLimit, terminalName, FileSide(hostPath), false);
    });
}

uint16_t QUELTO_CALL Quelto_DnLoadEx(QueltoHandle handle, uint32_t address, uint32_t replyTimeout, uint32_t retryLimit,
                                     char const *terminalName, uint32_t kind, void const *source) {
    return Shielded("Quelto_DnLoadEx", nullptr, uint16_t{0}, [&] {
        return Start(handle, address, replyTimeout, retryLimit, terminalName, KindSide(kind, source), true);
    });
}

// Differs from Quelto_DnLoadEx only in the direction flag.
uint16_t QUELTO_CALL Quelto_UpLoadEx(QueltoHandle handle, uint32_t address, uint32_t replyTimeout, uint32_t retryLimit,
                                     char const *terminalName, uint32_t kind, void const *destination) {
    return Shielded("Quelto_UpLoadEx", nullptr, uint16_t{0}, [&] {
        return Start(handle, address, replyTimeout, retryLimit, terminalName, KindSide(kind, destination), false);
    });
}

uint16_t QUELTO_CALL Quelto_StLoad(QueltoHandle handle, uint32_t stop, uint32_t *firstCount, uint32_t *secondCount) {
    return Shielded("Quelto_StLoad", nullptr, uint16_t{0}, [&]() -> std::uint16_t {
        Entry const entry = EnterControl(handle);
        if (entry == Entry::Refused) return 0;
        // On a finalised handle the state is 0 and the two counts are not written; unlike Start,
        // this notes no failure.
        std::uint16_t const state =
            entry == Entry::Control ? StLoad(*Context(handle), stop, firstCount, secondCount) : 0;
        Leave(*Context(handle), entry);
        return state;
    });
}

}  // extern "C"
