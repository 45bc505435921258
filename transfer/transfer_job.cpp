// The transfer record and its control calls: a start fills it and makes
// the worker, StLoad watches or stops it, FreeTransferJob lets it go.
#include "transfer/transfer_job.h"

#include <atomic>
#include <cstring>

#include "trace/failure.h"
#include "trace/trace.h"
#include "transfer/worker_frame.h"

namespace quelto {
namespace {

// A text that fits room with its zero; a null one does not.
bool Fits(char const *text, std::size_t room) {
    if (text == nullptr) return false;
    for (std::size_t i = 0; i < room; ++i) {
        if (text[i] == '\0') return true;
    }
    return false;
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

    job->workerThread = os::ThreadCreate(worker, &c);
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


bool StartTransfer(LinkContext &c, bool download, std::uint32_t address, std::uint32_t replyTimeout,
                   std::uint32_t retryLimit, char const *terminalName, HostSide const &host) {
    TransferStart const start(c, address, replyTimeout, retryLimit, terminalName, host,
                              download ? DownloadWorker : UploadWorker);
    TransferJob *const job = start.Job();
    if (job == nullptr) return false;
    job->state = kTransferRunning;
    job->firstCount = download ? 0 : kDownloadBlock;
    job->secondCount = download ? kDownloadBlock : 0;
    return true;
}

// The record is made once, under the mutex, and read by control calls that
// may not hold it yet.
TransferJob *JobOf(LinkContext &c) { return std::atomic_ref<TransferJob *>(c.transferJob).load(); }

void FreeTransferJob(LinkContext &c) {
    // A start among the control calls that have left may have made a new worker.
    StLoad(c, 1, nullptr, nullptr);
    TransferJob *const job = c.transferJob;
    if (job == nullptr) return;
    os::HandleClose(job->handOff.workerTurn);
    os::HandleClose(job->handOff.entryOpen);
    os::HandleClose(job->handOff.workerEnded);
    os::MemHandle const block = job->memoryHandle;
    std::atomic_ref<TransferJob *>(c.transferJob).store(nullptr);
    os::MemGiveBack(block);
}

}  // namespace quelto
