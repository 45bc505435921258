// The upload worker: a terminal's file comes into a host file or memory
// block in the terminal's blocks; each block is stored before it is
// acknowledged, so the terminal never takes as delivered what the host lost.
// A host file is written into a new file beside it, which takes its place
// only when the upload finished: an upload that does not finish leaves the
// old file as it was, and one refused makes none.
#include <cstring>

#include "commands/commands.h"
#include "trace/failure.h"
#include "trace/trace.h"
#include "transfer/worker_frame.h"

namespace quelto {
namespace {
constexpr std::size_t kUploadBlockRoom = 250;

bool PrepareDestination(LinkContext &c, TransferJob &job) {
    if (job.hostKind == kHostMemory) return true;
    if (job.hostKind != kHostFile) return false;
    job.hostFile = os::FileOpenReplacement(job.hostPath, job.replacement);
    if (job.hostFile != os::kNoFile) return true;
    NoteFailure(c, FailedStep::HostFileCreate, os::LastError(), 0, "%s", job.hostPath);
    return false;
}

// True when all n bytes were stored. Memory that is too small takes the part
// that fits.
bool StoreBlock(LinkContext &c, TransferJob &job, std::uint8_t const *block, std::uint32_t n) {
    if (job.hostKind == kHostFile) {
        std::uint32_t const put = os::FileWrite(job.hostFile, block, n);
        if (put == n) return true;
        NoteFailure(c, FailedStep::HostFileWrite, put == os::kFileError ? os::LastError() : 0, job.secondCount, "%s",
                    job.hostPath);
        return false;
    }
    MemoryBlock &m = job.block;
    // Unsigned and without overflow: blockPosition never passes blockLength.
    std::uint32_t const room = m.blockLength - m.blockPosition;
    std::uint32_t const take = n < room ? n : room;
    if (take != 0) std::memcpy(m.blockAddress + m.blockPosition, block, take);
    m.blockPosition += take;
    if (take == n) return true;
    NoteFailure(c, FailedStep::MemoryFull, 0, m.blockLength, "the block of %u bytes at byte %u", n, job.secondCount);
    return false;
}

// The new file takes the old one's place. One written in place keeps no
// bytes of its own beyond what was received: only a regular file that is
// longer is cut, as a device, a pipe or a FIFO has no length of its own.
bool FinishDestination(LinkContext &c, TransferJob &job) {
    if (job.hostKind != kHostFile) return true;
    if (job.replacement.temporary[0] != 0) {
        os::File const file = job.hostFile;
        job.hostFile = os::kNoFile;
        if (os::FileReplace(file, job.replacement)) return true;
        NoteFailure(c, FailedStep::HostFileReplace, os::LastError(), job.secondCount, "%s", job.hostPath);
        return false;
    }
    if (!os::FileIsRegular(job.hostFile)) return true;
    std::uint32_t const length = os::FileSeek(job.hostFile, 0, os::SeekFrom::End);
    if (length != os::kFileError && length <= job.secondCount) return true;
    if (os::FileSetLength(job.hostFile, job.secondCount)) return true;
    NoteFailure(c, FailedStep::HostFileCut, os::LastError(), job.secondCount, "%s", job.hostPath);
    return false;
}

void ReceiveBlocks(LinkContext &c, TransferJob &job) {
    std::uint8_t block[kUploadBlockRoom];
    job.failures = 0;
    while (job.state == kTransferRunning) {
        if (GiveUp(c, job, job.secondCount)) break;
        std::uint8_t n = 0;
        BeginTry(c, job);
        StatusCode const r = EscY(c, job.address, block, &n);
        if (r == kReplyReceived) {
            WorkerStep();
            if (!StoreBlock(c, job, block, n)) {
                // Not acknowledged: the terminal keeps the block as undelivered.
                job.state = kTransferHostFailure;
                TraceEvent(&c, "xfer", "block of %u bytes at %u not stored", n, job.secondCount);
                break;
            }
            SendAck(c);
            job.failures = 0;
            job.firstCount += n;
            job.secondCount += n;
            TraceEvent(&c, "xfer", "block of %u bytes stored: %u received", n, job.secondCount);
        } else if (r == kEndOfUpload) {
            WorkerStep();
            if (!FinishDestination(c, job)) {
                job.state = kTransferHostFailure;
                TraceEvent(&c, "xfer", "host file not completed at %u bytes", job.secondCount);
                break;
            }
            SendAck(c);
            WorkerStep();
            job.failures = 0;
            job.state = kTransferFinished;
            job.firstCount = job.secondCount;
            TraceEvent(&c, "xfer", "upload finished: %u bytes", job.secondCount);
            break;
        } else {
            TryFailed(c, job, r);
            TraceEvent(&c, "xfer", "no valid block (0x%02x), try %u", r, job.failures);
        }
        // After a stored block's ACK, or after a request that brought none.
        WorkerStepHandingOff(c, job);
    }
}

constexpr WorkerSide kUpload{PrepareDestination, EscU, 'U', "upload of \"%s\" from terminal %u", ReceiveBlocks};
}  // namespace

void UploadWorker(void *context) { RunWorker(context, kUpload); }

}  // namespace quelto
