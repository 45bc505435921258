// The frame both workers share: the hand-off of the record's mutex between
// the worker and the control calls, the pauses, the give-up rule, and
// RunWorker.
#include "transfer/worker_frame.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "commands/commands.h"
#include "link/raw_io.h"
#include "link/tick_timer.h"
#include "trace/failure.h"
#include "trace/trace.h"

namespace quelto {
namespace {

std::atomic_ref<std::uint32_t> Waiting(TransferJob &job) { return std::atomic_ref<std::uint32_t>(job.handOff.waiting); }

constexpr std::uint32_t kStepPauseMs = 8;

// An upload's new file that has not taken the old one's place goes with it.
void CloseHostFile(TransferJob &job) {
    if (job.hostKind == kHostFile && job.hostFile != os::kNoFile) {
        os::FileCloseReplacement(job.hostFile, job.replacement);
        job.hostFile = os::kNoFile;
    }
}

}  // namespace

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

void RunWorker(void *context, WorkerSide const &side) {
    LinkContext &c = *static_cast<LinkContext *>(context);
    WorkerTakeMutex(c);
    TransferJob &job = *c.transferJob;
    // Stopped before it began: nothing goes on the line, and the stop's state stays.
    if (job.state != kTransferRunning) {
        WorkerReleaseMutex(c);
        return;
    }
    SetReplyWait(c, job.replyTimeout);
    std::snprintf(job.failureContext, sizeof job.failureContext, side.contextFormat, job.terminalName, job.address);
    FailureContext const named(c, job.failureContext);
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
    SetReplyWait(c, std::uint32_t{0});
    WorkerReleaseMutex(c);
}

}  // namespace quelto
