// The download worker: a host file or memory block goes to a terminal in
// blocks of 120 bytes, each repeated until the terminal takes it or the
// retries run out.
#include <cstring>

#include "commands/commands.h"
#include "trace/failure.h"
#include "trace/trace.h"
#include "transfer/worker_frame.h"

namespace quelto {
namespace {
// Opens the source and learns its size; false when the host side fails.
bool PrepareSource(LinkContext &c, TransferJob &job) {
    if (job.hostKind == kHostMemory) {
        job.firstCount = 0;
        job.secondCount = job.block.blockLength;
        return true;
    }
    if (job.hostKind != kHostFile) return false;
    job.hostFile = os::FileOpenRead(job.hostPath);
    if (job.hostFile == os::kNoFile) {
        NoteFailure(c, FailedStep::HostFileOpen, os::LastError(), 0, "%s", job.hostPath);
        return false;
    }
    std::uint32_t const size = os::FileSeek(job.hostFile, 0, os::SeekFrom::End);
    if (size == os::kFileError || os::FileSeek(job.hostFile, 0, os::SeekFrom::Start) != 0) {
        NoteFailure(c, FailedStep::HostFileRead, os::LastError(), 0, "%s", job.hostPath);
        os::FileClose(job.hostFile);
        job.hostFile = os::kNoFile;
        return false;
    }
    job.firstCount = 0;
    job.secondCount = size;
    return true;
}

// The next n bytes of the source; false when the file gives fewer.
bool FetchBlock(LinkContext &c, TransferJob &job, std::uint8_t *block, std::uint32_t n) {
    if (job.hostKind == kHostFile) {
        std::uint32_t const got = os::FileRead(job.hostFile, block, n);
        if (got == n) return true;
        NoteFailure(c, FailedStep::HostFileRead, got == os::kFileError ? os::LastError() : 0, job.firstCount, "%s",
                    job.hostPath);
        return false;
    }
    std::memcpy(block, job.block.blockAddress + job.block.blockPosition, n);
    job.block.blockPosition += n;
    return true;
}

// The same bytes go out again on the next try.
void StepBack(TransferJob &job, std::uint32_t n) {
    if (job.hostKind == kHostFile) {
        os::FileSeek(job.hostFile, -static_cast<std::int32_t>(n), os::SeekFrom::Current);
    } else {
        job.block.blockPosition -= n;
    }
}

void SendBlocks(LinkContext &c, TransferJob &job) {
    std::uint8_t block[kDownloadBlock];
    job.failures = 0;
    while (job.state == kTransferRunning) {
        if (GiveUp(c, job, job.firstCount)) break;
        // Unsigned: the bytes still to send, never negative.
        std::uint32_t const left = job.secondCount - job.firstCount;
        std::uint32_t const n = left < kDownloadBlock ? left : kDownloadBlock;
        if (n == 0) {
            job.state = kTransferFinished;
            job.failures = 0;
            job.secondCount = job.firstCount;
            TraceEvent(&c, "xfer", "download finished: %u bytes", job.firstCount);
            break;
        }
        if (!FetchBlock(c, job, block, n)) {
            job.state = kTransferHostFailure;
            TraceEvent(&c, "xfer", "host file read short at %u", job.firstCount);
            break;
        }
        auto length = static_cast<std::uint8_t>(n);
        BeginTry(c, job);
        StatusCode const r = EscY(c, job.address, block, &length);
        if (r == kAcknowledged) {
            job.failures = 0;
            job.firstCount += n;
            TraceEvent(&c, "xfer", "block of %u bytes taken: %u of %u sent", n, job.firstCount, job.secondCount);
        } else {
            TryFailed(c, job, r);
            TraceEvent(&c, "xfer", "block at %u not taken (0x%02x), try %u", job.firstCount, r, job.failures);
            StepBack(job, n);
        }
        WorkerStepHandingOff(c, job);
    }
}

void SendFile(LinkContext &c, TransferJob &job) {
    SendBlocks(c, job);
    // Also after a failure or a stop: the terminal is told that the file ended.
    FailureRecord const cause = SavedFailure(c);
    std::uint32_t const noted = FailuresNoted(c);
    StatusCode const ended = EscZ(c, job.address);
    if (ended != kAcknowledged && ended != kReplyReceived) {
        if (job.state == kTransferFinished) {
            // Terminals that never answer the end rely on the state 2; the
            // caller learns that the end was not confirmed.
            TraceEvent(&c, "xfer", "the end was not confirmed (0x%02x)", ended);
            NoteFailure(c, FailedStep::EndUnconfirmed, 0, ended, "ESC Z to terminal %u", job.address);
        } else if (job.state != kTransferNone && FailuresNoted(c) != noted) {
            // The transfer's own cause stays the one a caller reads.
            RenoteFailure(c, cause);
        }
    }
    WorkerStep();
}

constexpr WorkerSide kDownload{PrepareSource, EscL, 'L', "download of \"%s\" to terminal %u", SendFile};
}  // namespace

void DownloadWorker(void *context) { RunWorker(context, kDownload); }

}  // namespace quelto
