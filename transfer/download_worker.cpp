// The download worker: a host file or memory block goes to a terminal in
// blocks of 120 bytes, each repeated until the terminal takes it or the
// retries run out.
#include <cstring>

#include "commands/commands.h"
#include "link/failure.h"
#include "trace/trace.h"
#include "transfer/transfer_job.h"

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
    StatusCode last = kAcknowledged;
    while (job.state == kTransferRunning) {
        if (job.failures > job.retryLimit) {
            job.state = kTransferRetriesExhausted;
            TraceEvent(&c, "xfer", "block at %u failed %u times: giving up", job.firstCount, job.failures);
            NoteFailure(c, FailedStep::RetriesExhausted, 0, job.failures, "the block at byte %u (last try: %s)",
                        job.firstCount, StatusMeaning(last));
            break;
        }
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
        StatusCode const r = EscY(c, job.address, block, &length);
        last = r;
        if (r == kAcknowledged) {
            job.failures = 0;
            job.firstCount += n;
            TraceEvent(&c, "xfer", "block of %u bytes taken: %u of %u sent", n, job.firstCount, job.secondCount);
        } else {
            ++job.failures;
            TraceEvent(&c, "xfer", "block at %u not taken (0x%02x), try %u", job.firstCount, r, job.failures);
            StepBack(job, n);
        }
        WorkerStepHandingOff(c, job);
    }
}

void SendFile(LinkContext &c, TransferJob &job) {
    SendBlocks(c, job);
    // Also after a failure or a stop: the terminal is told that the file ended.
    EscZ(c, job.address);
    WorkerStep();
}

constexpr WorkerSide kDownload{PrepareSource, EscL, 'L', "download of \"%s\" to terminal %u", SendFile};
}  // namespace

void DownloadWorker(void *handle) { RunWorker(handle, kDownload); }

}  // namespace quelto
