// The record of a handle's background transfer, shared by the host's control
// calls and the worker thread, its start and its stop.
#pragma once

#include <cstdint>

#include "include/quelto.h"
#include "platform/os.h"
#include "protocol/status.h"
#include "records/link_context.h"

namespace quelto {

enum TransferState : std::uint8_t {
    kTransferNone = QUELTO_TRANSFER_NONE,
    kTransferRunning = QUELTO_TRANSFER_RUNNING,
    kTransferFinished = QUELTO_TRANSFER_FINISHED,
    kTransferHostFailure = QUELTO_TRANSFER_HOST_FAILURE,
    kTransferRefused = QUELTO_TRANSFER_REFUSED,
    kTransferRetriesExhausted = QUELTO_TRANSFER_RETRIES_EXHAUSTED,
};

// What a state means, in words; null for a value that is none.
constexpr char const *TransferStateMeaning(std::uint32_t state) {
    switch (state) {
        case kTransferNone: return "no transfer, or stopped";
        case kTransferRunning: return "running";
        case kTransferFinished: return "finished: all data moved";
        case kTransferHostFailure: return "host-side failure: the host file or memory block";
        case kTransferRefused: return "refused by the terminal: ESC L or ESC U not accepted";
        case kTransferRetriesExhausted: return "a block failed more times in a row than the retry limit allows";
        default: return nullptr;
    }
}

enum HostKind : std::uint16_t { kHostUnset = 0, kHostFile = 1, kHostMemory = 2 };

constexpr std::size_t kTerminalNameRoom = 13;  // 12 characters and the zero
constexpr std::size_t kHostPathRoom = 280;     // 279 characters and the zero
constexpr std::uint32_t kDownloadBlock = 120;

// A memory block of the host's, in place of the path.
struct MemoryBlock {
    std::uint8_t *blockAddress;
    std::uint32_t blockLength;    // download: bytes to send; upload: room
    std::uint32_t blockPosition;  // bytes already sent or filled
};

// Control calls that wait for the record go ahead of the worker's next block.
// A caller counts itself in `waiting` before it asks for the mutex; the
// worker lets go of it for the pause after each block and, should someone
// still be counted at the pause's end, closes the entry for newcomers and
// takes the mutex back only once every counted caller has had it (the last
// one signals workerTurn). The mutex's own order is never relied on.
struct HandOff {
    std::uint32_t waiting;  // callers between asking for the mutex and getting it (atomic)
    os::Handle workerTurn;  // set by the caller that brings waiting to 0; reset by the worker only
    os::Handle entryOpen;   // set and reset by the worker only
    // A stopped worker still runs until it has seen the stop; the record is
    // not reused before. Both under the mutex.
    bool workerLive;         // from the thread's creation to its last touch of the record
    os::Handle workerEnded;  // set while no worker is live
};

struct TransferJob {
    os::MemHandle memoryHandle;
    os::Thread workerThread;  // of the transfer started last; null when none or after a stop
    std::uint8_t state;       // TransferState
    std::uint8_t address;
    std::uint32_t replyTimeout;  // ms, 0: the link's default
    std::uint32_t firstCount;
    std::uint32_t secondCount;
    std::uint16_t retryLimit;
    std::uint16_t failures;
    std::uint16_t hostKind;  // HostKind
    char terminalName[kTerminalNameRoom];
    union {
        char hostPath[kHostPathRoom];
        MemoryBlock block;
    };
    os::File hostFile;  // os::kNoFile when none is open

    // ---- The library's own, behind the published fields.
    HandOff handOff;
    // An upload into a file: the new file beside it that takes its place at
    // the end, or none when it is written in place. Empty between transfers.
    os::Replacement replacement;
    char failureContext[48];  // "download of "F.B" to terminal 9", while the worker runs
    // The try in progress: the failures noted before it, and the last failed
    // one's status and the kind of its cause.
    std::uint32_t tryNoted;
    std::uint8_t lastTry;
    FailureKind lastTryKind;
};

using WorkerMain = void (*)(void *context);  // the handle's LinkContext

// What the host side of a start call names.
struct HostSide {
    std::uint16_t kind;
    char const *path;                 // kind 1
    QueltoMemoryBlock const *memory;  // kind 2
};

// A transfer being started, from its making to the end of its scope: it
// stops the handle's transfer, takes transferMutex, fills the record and
// makes the worker, not yet running. The caller finishes the record of a
// start that has its Job(); at the end of the scope the worker is let go and
// the mutex released, whatever path the start took.
class TransferStart {
public:
    TransferStart(LinkContext &c, std::uint32_t address, std::uint32_t replyTimeout, std::uint32_t retryLimit,
                  char const *terminalName, HostSide const &host, WorkerMain worker);
    ~TransferStart();
    TransferStart(TransferStart const &) = delete;
    TransferStart &operator=(TransferStart const &) = delete;

    // The record to finish; null when the transfer cannot start.
    TransferJob *Job() const { return job_; }

private:
    LinkContext &c_;
    bool locked_ = false;
    TransferJob *job_ = nullptr;
};

// Starts a download or an upload on a worker thread; false (noted) when it
// cannot start.
bool StartTransfer(LinkContext &c, bool download, std::uint32_t address, std::uint32_t replyTimeout,
                   std::uint32_t retryLimit, char const *terminalName, HostSide const &host);

// The control call: the state, the counters, or a stop that waits for the
// worker to end.
std::uint16_t StLoad(LinkContext &c, std::uint32_t stop, std::uint32_t *firstCount, std::uint32_t *secondCount);
// The handle's record: null before its first start and after a Done.
TransferJob *JobOf(LinkContext &c);
// Stops the transfer and frees the record (a Done's, once the control calls
// inside have left).
void FreeTransferJob(LinkContext &c);

}  // namespace quelto
