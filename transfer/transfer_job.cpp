// The transfer record and its control calls: start a download or an upload
// on a worker thread, watch it, stop it.
#include "transfer/transfer_job.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "commands/commands.h"
#include "link/failure.h"
#include "link/raw_io.h"
#include "link/tick_timer.h"
#include "trace/trace.h"

namespace quelto {
namespace {

std::atomic_ref<std::uint32_t> Waiting(TransferJob &job) { return std::atomic_ref<std::uint32_t>(job.handOff.waiting); }

// The record is made once, under the mutex, and read by control calls that
// may not hold it yet.
TransferJob *JobOf(LinkContext &c) { return std::atomic_ref<TransferJob *>(c.transferJob).load(); }

// A control call's turn at the record: ahead of the worker's next block.
void ControlLock(LinkContext &c, TransferJob *job) {
    if (job == nullptr) {
        os::MutexLock(c.transferMutex, os::kWaitForever);
        return;
    }
    os::EventWait(job->handOff.entryOpen, os::kWaitForever);
    Waiting(*job).fetch_add(1);
    os::MutexLock(c.transferMutex, os::kWaitForever);
    if (Waiting(*job).fetch_sub(1) == 1) os::EventSet(job->handOff.workerTurn);
}

// A text that fits room with its zero; a null one does not.
bool Fits(char const *text, std::size_t room) {
    if (text == nullptr) return false;
    for (std::size_t i = 0; i < room; ++i) {
        if (text[i] == '\0') return true;
    }
    return false;
}

constexpr std::uint32_t kStepPauseMs = 8;

void CloseHostFile(TransferJob &job) {
    if (job.hostKind == kHostFile && job.hostFile != os::kNoFile) {
        os::FileClose(job.hostFile);
        job.hostFile = os::kNoFile;
    }
}

TransferJob *MakeJob(LinkContext &c) {
    os::MemHandle block = nullptr;
    auto *job = static_cast<TransferJob *>(os::MemTake(sizeof(TransferJob), &block));
    if (job == nullptr) return nullptr;
    job->memoryHandle = block;
    job->workerThread = nullptr;
    job->hostFile = os::kNoFile;
    HandOff &h = job->handOff;
    h.workerTurn = os::EventCreate();
    h.entryOpen = os::EventCreate();
    h.workerEnded = os::EventCreate();
    if (h.workerTurn == nullptr || h.entryOpen == nullptr || h.workerEnded == nullptr) {
        for (os::Handle const e : {h.workerTurn, h.entryOpen, h.workerEnded}) {
            if (e != nullptr) os::HandleClose(e);
        }
        os::MemGiveBack(block);
        return nullptr;
    }
    h.workerLive = false;
    os::EventSet(h.entryOpen);
    os::EventSet(h.workerEnded);
    std::atomic_ref<TransferJob *>(c.transferJob).store(job);
    return job;
}

}  // namespace

bool EnterControl(LinkContext &c) {
    os::MonitorEnter();
    bool const open = !c.gate.finalising && c.transferMutex != nullptr;
    if (open) ++c.gate.inside;
    os::MonitorExit();
    return open;
}

void LeaveControl(LinkContext &c) {
    os::MonitorEnter();
    --c.gate.inside;
    if (c.gate.inside == 0 && (c.gate.finalising || c.gate.releasing)) os::MonitorWakeAll();
    os::MonitorExit();
}

bool BeginFinalise(LinkContext &c) {
    os::MonitorEnter();
    ++c.gate.finalisers;
    while (c.gate.finalising) os::MonitorWait();
    bool const mine = c.transferMutex != nullptr;
    if (mine) c.gate.finalising = true;
    os::MonitorExit();
    return mine;
}

// The last touch of the record by a Done that is not a Destroy.
void EndFinalise(LinkContext &c, bool finalised) {
    os::MonitorEnter();
    if (finalised) c.gate.finalising = false;
    --c.gate.finalisers;
    os::MonitorWakeAll();
    os::MonitorExit();
}

void AwaitNoCallers(LinkContext &c) {
    os::MonitorEnter();
    c.gate.releasing = true;
    while (c.gate.inside != 0 || c.gate.finalisers != 0) os::MonitorWait();
    os::MonitorExit();
}

namespace {
void AwaitControlsOut(LinkContext &c) {
    os::MonitorEnter();
    while (c.gate.inside != 0) os::MonitorWait();
    os::MonitorExit();
}
}  // namespace

TransferStart::TransferStart(LinkContext &c, std::uint32_t address, std::uint32_t replyTimeout,
                             std::uint32_t retryLimit, char const *terminalName, HostSide const &host,
                             WorkerMain worker)
    : c_(c) {
    // A name or a path that does not fit would name another file: refused
    // before anything changes.
    if (!Fits(terminalName, kTerminalNameRoom)) {
        NoteFailure(c, FailedStep::NotStarted, 0, 0, "the terminal file name is missing or longer than 12 characters");
        return;
    }
    if (host.kind == kHostFile && !Fits(host.path, kHostPathRoom)) {
        NoteFailure(c, FailedStep::NotStarted, 0, 0, "the host path is missing or longer than 279 characters");
        return;
    }
    if (host.kind == kHostMemory && host.memory == nullptr) {
        NoteFailure(c, FailedStep::NotStarted, 0, 0, "no memory block descriptor");
        return;
    }

    StLoad(c, 1, nullptr, nullptr);
    locked_ = os::MutexLock(c.transferMutex, 0);
    TransferJob *job = locked_ ? c.transferJob : nullptr;  // the record is read under the mutex only
    // Another thread started a transfer since the stop, or a worker stopped
    // by another thread has not let go of the record yet: the record stays
    // theirs.
    if (!locked_ || (job != nullptr && (job->workerThread != nullptr || job->handOff.workerLive))) {
        NoteFailure(c, FailedStep::NotStarted, 0, 0, "another thread started or stopped a transfer at that moment");
        return;
    }
    if (job == nullptr) job = MakeJob(c);
    if (job == nullptr) {
        NoteFailure(c, FailedStep::NotStarted, 0, 0, "no memory for the transfer record");
        return;
    }
    job->state = kTransferNone;
    job->address = static_cast<std::uint8_t>(address);
    job->replyTimeout = replyTimeout;
    job->firstCount = 0;
    job->secondCount = 0;
    job->retryLimit = static_cast<std::uint16_t>(retryLimit);
    job->failures = 0;
    job->hostKind = kHostUnset;
    std::strcpy(job->terminalName, terminalName);

    // Checked before a thread exists, so that none is left created and never run.
    if (host.kind == kHostFile) {
        job->hostKind = kHostFile;
        job->hostFile = os::kNoFile;
        std::strcpy(job->hostPath, host.path);
    } else if (host.kind == kHostMemory) {
        job->hostKind = kHostMemory;
        job->block = {static_cast<std::uint8_t *>(host.memory->address), host.memory->length, 0};
    } else {
        NoteFailure(c, FailedStep::NotStarted, 0, 0, "kind %u is neither 1 (a host file) nor 2 (a memory block)",
                    host.kind);
        return;
    }

    job->workerThread = os::ThreadCreate(worker, HandleOf(&c));
    if (job->workerThread == nullptr) {
        NoteFailure(c, FailedStep::NotStarted, os::LastError(), 0, "no thread for the worker");
        return;
    }
    job->handOff.workerLive = true;
    os::EventReset(job->handOff.workerEnded);
    job_ = job;
}

TransferStart::~TransferStart() {
    if (job_ != nullptr) {
        TraceEvent(&c_, "xfer", "started: terminal %u, name \"%s\", %s", job_->address, job_->terminalName,
                   job_->hostKind == kHostFile ? "host file" : "memory block");
        os::ThreadRelease(job_->workerThread);
    }
    if (locked_) os::MutexUnlock(c_.transferMutex);
}

std::uint16_t StLoad(LinkContext &c, std::uint32_t stop, std::uint32_t *firstCount, std::uint32_t *secondCount) {
    TransferJob *job = JobOf(c);
    ControlLock(c, job);
    if (job == nullptr) job = c.transferJob;  // made meanwhile
    if ((stop & 0xFFFFu) != 0 && job != nullptr && job->workerThread != nullptr) {
        // The stop owns the thread from here: a second stop meanwhile finds
        // none to wait for, and a new start may store its own.
        os::Thread const worker = job->workerThread;
        job->workerThread = nullptr;
        bool const running = job->state == kTransferRunning;
        job->state = kTransferNone;
        os::MutexUnlock(c.transferMutex);
        if (running) TraceEvent(&c, "xfer", "stop requested");
        os::ThreadJoin(worker);
        ControlLock(c, job);
    } else if ((stop & 0xFFFFu) != 0 && job != nullptr && job->handOff.workerLive) {
        // Another thread's stop owns the worker: this stop, too, returns only
        // once it has ended.
        os::MutexUnlock(c.transferMutex);
        os::EventWait(job->handOff.workerEnded, os::kWaitForever);
        ControlLock(c, job);
    } else if ((stop & 0xFFFFu) == 0 && job != nullptr) {
        if (firstCount != nullptr) *firstCount = job->firstCount;
        if (secondCount != nullptr) *secondCount = job->secondCount;
    }
    std::uint16_t const state = job != nullptr ? job->state : 0;
    os::MutexUnlock(c.transferMutex);
    return state;
}

void FreeTransferJob(LinkContext &c) {
    // The worker ends at once, and the control calls inside follow; a start
    // among them may have made a new worker, stopped below.
    StLoad(c, 1, nullptr, nullptr);
    AwaitControlsOut(c);
    TransferJob *const job = c.transferJob;
    if (job == nullptr) return;
    StLoad(c, 1, nullptr, nullptr);
    os::HandleClose(job->handOff.workerTurn);
    os::HandleClose(job->handOff.entryOpen);
    os::HandleClose(job->handOff.workerEnded);
    os::MemHandle const block = job->memoryHandle;
    std::atomic_ref<TransferJob *>(c.transferJob).store(nullptr);
    os::MemGiveBack(block);
}

void WorkerTakeMutex(LinkContext &c) { os::MutexLock(c.transferMutex, os::kWaitForever); }

void WorkerStepHandingOff(LinkContext &c, TransferJob &job) {
    // The callers get in while the worker sleeps anyway: waking it for each
    // of them would add two thread wake-ups to the block.
    os::MutexUnlock(c.transferMutex);
    PauseMs(kStepPauseMs);
    if (Waiting(job).load() == 0) {
        os::MutexLock(c.transferMutex, os::kWaitForever);
        return;
    }
    // Someone still waits: newcomers wait at the entry until the worker is
    // back, and the worker comes back only once every counted caller has
    // been in. The turn is reset before the count is read again, so that the
    // last caller's signal is never lost.
    os::EventReset(job.handOff.entryOpen);
    for (;;) {
        os::EventReset(job.handOff.workerTurn);
        if (Waiting(job).load() == 0) break;
        os::EventWait(job.handOff.workerTurn, os::kWaitForever);
    }
    os::MutexLock(c.transferMutex, os::kWaitForever);
    os::EventSet(job.handOff.entryOpen);
}

// The worker's last touch of the record: from here it may be reused.
void WorkerReleaseMutex(LinkContext &c) {
    TransferJob &job = *c.transferJob;
    job.handOff.workerLive = false;
    os::EventSet(job.handOff.workerEnded);
    os::MutexUnlock(c.transferMutex);
}

void WorkerStep() { PauseMs(kStepPauseMs); }

void BeginTry(LinkContext &c, TransferJob &job) { job.tryNoted = FailuresNoted(c); }

void TryFailed(LinkContext &c, TransferJob &job, StatusCode status) {
    ++job.failures;
    job.lastTry = status;
    job.lastTryKind = KindOfTry(c, job.tryNoted, status);
}

bool GiveUp(LinkContext &c, TransferJob &job, std::uint32_t position) {
    if (job.failures <= job.retryLimit) return false;
    job.state = kTransferRetriesExhausted;
    TraceEvent(&c, "xfer", "the block at byte %u failed %u times in a row: giving up", position, job.failures);
    NoteFailureOfKind(c, job.lastTryKind, FailedStep::RetriesExhausted, 0, job.failures,
                      "the block at byte %u (last try: %s)", position, StatusMeaning(job.lastTry));
    return true;
}

void RunWorker(void *handle, WorkerSide const &side) {
    LinkContext &c = *Context(static_cast<QueltoHandle>(handle));
    WorkerTakeMutex(c);
    TransferJob &job = *c.transferJob;
    // Stopped before it began: nothing goes on the line, and the stop's state stays.
    if (job.state != kTransferRunning) {
        WorkerReleaseMutex(c);
        return;
    }
    SetReplyWait(c, job.replyTimeout);
    std::snprintf(job.failureContext, sizeof job.failureContext, side.contextFormat, job.terminalName, job.address);
    SetFailureContext(c, job.failureContext);
    if (!side.prepare(c, job)) {
        job.state = kTransferHostFailure;
        TraceEvent(&c, "xfer", "the host side failed");
    } else {
        Bell(c, job.address);
        WorkerStep();
        auto const nameLength = static_cast<std::uint16_t>(std::strlen(job.terminalName) & 0xFFu);
        StatusCode const opened =
            side.open(c, job.address, reinterpret_cast<std::uint8_t const *>(job.terminalName), nameLength);
        WorkerStep();
        SendAck(c);
        WorkerStep();
        if (opened != kAcknowledged) {
            job.state = kTransferRefused;
            TraceEvent(&c, "xfer", "ESC %c not accepted (0x%02x)", side.openLetter, opened);
            // No reply or a broken link the exchange noted itself; an answer that refuses is noted here.
            if (opened == kRefused || opened == kBadReply) {
                NoteFailure(c, FailedStep::TransferRefused, 0, opened, "ESC %c to terminal %u", side.openLetter,
                            job.address);
            }
        } else {
            side.transfer(c, job);
        }
        CloseHostFile(job);
    }
    SetFailureContext(c, nullptr);
    SetReplyWait(c, std::uint32_t{0});
    WorkerReleaseMutex(c);
}

}  // namespace quelto

using namespace quelto;

namespace {
HostSide FileSide(char const *path) { return {kHostFile, path, nullptr}; }
HostSide KindSide(std::uint32_t kind, void const *where) {
    auto const k = static_cast<std::uint16_t>(kind);
    return {k, k == kHostFile ? static_cast<char const *>(where) : nullptr,
            k == kHostMemory ? static_cast<QueltoMemoryBlock const *>(where) : nullptr};
}

std::uint16_t Start(QueltoHandle handle, std::uint32_t address, std::uint32_t replyTimeout, std::uint32_t retryLimit,
                    char const *terminalName, HostSide const &host, bool download) {
    // A null handle, or one never initialised, finalised or being finalised, has no mutex to guard a transfer.
    if (handle == nullptr || !EnterControl(*Context(handle))) return 0;
    LinkContext &c = *Context(handle);
    bool started = false;
    {
        TransferStart const start(c, address, replyTimeout, retryLimit, terminalName, host,
                                  download ? DownloadWorker : UploadWorker);
        if (TransferJob *const job = start.Job()) {
            job->state = kTransferRunning;
            job->firstCount = download ? 0 : kDownloadBlock;
            job->secondCount = download ? kDownloadBlock : 0;
            started = true;
        }
    }
    LeaveControl(c);
    return started ? 1 : 0;
}
}  // namespace

extern "C" {

uint16_t QUELTO_CALL Quelto_DnLoad(QueltoHandle handle, uint32_t address, char const *terminalName,
                                   char const *hostPath, uint32_t replyTimeout, uint32_t retryLimit) {
    return Start(handle, address, replyTimeout, retryLimit, terminalName, FileSide(hostPath), true);
}

uint16_t QUELTO_CALL Quelto_UpLoad(QueltoHandle handle, uint32_t address, char const *hostPath,
                                   char const *terminalName, uint32_t replyTimeout, uint32_t retryLimit) {
    return Start(handle, address, replyTimeout, retryLimit, terminalName, FileSide(hostPath), false);
}

uint16_t QUELTO_CALL Quelto_DnLoadEx(QueltoHandle handle, uint32_t address, uint32_t replyTimeout, uint32_t retryLimit,
                                     char const *terminalName, uint32_t kind, void const *source) {
    return Start(handle, address, replyTimeout, retryLimit, terminalName, KindSide(kind, source), true);
}

uint16_t QUELTO_CALL Quelto_UpLoadEx(QueltoHandle handle, uint32_t address, uint32_t replyTimeout, uint32_t retryLimit,
                                     char const *terminalName, uint32_t kind, void const *destination) {
    return Start(handle, address, replyTimeout, retryLimit, terminalName, KindSide(kind, destination), false);
}

uint16_t QUELTO_CALL Quelto_StLoad(QueltoHandle handle, uint32_t stop, uint32_t *firstCount, uint32_t *secondCount) {
    if (handle == nullptr || !EnterControl(*Context(handle))) return 0;
    std::uint16_t const state = StLoad(*Context(handle), stop, firstCount, secondCount);
    LeaveControl(*Context(handle));
    return state;
}

}  // extern "C"
