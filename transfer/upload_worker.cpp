// The upload worker: a terminal's file comes into a host file or memory
// block in the terminal's blocks; each block is stored before it is
// acknowledged, so the terminal never takes as delivered what the host lost.
#include <cstring>

#include "commands/commands.h"
#include "link/raw_io.h"
#include "link/tick_timer.h"
#include "trace/trace.h"
#include "transfer/transfer_job.h"

namespace quelto {
namespace {
constexpr std::uint32_t kStepPauseMs = 8;
constexpr std::size_t kUploadBlockRoom = 250;

void Step() { PauseMs(kStepPauseMs); }

bool PrepareDestination(TransferJob &job) {
    if (job.hostKind == kHostMemory) return true;
    if (job.hostKind != kHostFile) return false;
    job.hostFile = os::FileOpenReadWrite(job.hostPath);
    if (job.hostFile == os::kNoFile) job.hostFile = os::FileCreate(job.hostPath);
    return job.hostFile != os::kNoFile;
}

void CloseDestination(TransferJob &job) {
    if (job.hostKind == kHostFile && job.hostFile != os::kNoFile) {
        os::FileClose(job.hostFile);
        job.hostFile = os::kNoFile;
    }
}

// True when all n bytes were stored. Memory that is too small takes the part
// that fits.
bool StoreBlock(TransferJob &job, std::uint8_t const *block, std::uint32_t n) {
    if (job.hostKind == kHostFile) return os::FileWrite(job.hostFile, block, n) == n;
    MemoryBlock &m = job.block;
    // Unsigned and without overflow: blockPosition never passes blockLength.
    std::uint32_t const room = m.blockLength - m.blockPosition;
    std::uint32_t const take = n < room ? n : room;
    if (take != 0) std::memcpy(m.blockAddress + m.blockPosition, block, take);
    m.blockPosition += take;
    return take == n;
}

// An existing file keeps no bytes of its own beyond what was received.
bool CutDestination(TransferJob &job) {
    return job.hostKind != kHostFile || os::FileSetLength(job.hostFile, job.secondCount);
}

void ReceiveBlocks(LinkContext &c, TransferJob &job) {
    std::uint8_t block[kUploadBlockRoom];
    job.failures = 0;
    while (job.state == kTransferRunning) {
        if (job.failures > job.retryLimit) {
            job.state = kTransferRetriesExhausted;
            TraceEvent(&c, "xfer", "no valid block in %u requests: giving up", job.failures);
            break;
        }
        std::uint8_t n = 0;
        StatusCode const r = EscY(c, job.address, block, &n);
        Step();
        if (r == kReplyReceived) {
            if (!StoreBlock(job, block, n)) {
                // Not acknowledged: the terminal keeps the block as undelivered.
                job.state = kTransferHostFailure;
                TraceEvent(&c, "xfer", "block of %u bytes at %u not stored", n, job.secondCount);
                break;
            }
            SendAck(c);
            Step();
            job.failures = 0;
            job.firstCount += n;
            job.secondCount += n;
            TraceEvent(&c, "xfer", "block of %u bytes stored: %u received", n, job.secondCount);
        } else if (r == kEndOfUpload) {
            if (!CutDestination(job)) {
                job.state = kTransferHostFailure;
                TraceEvent(&c, "xfer", "host file not cut to %u bytes", job.secondCount);
                break;
            }
            SendAck(c);
            Step();
            job.failures = 0;
            job.state = kTransferFinished;
            job.firstCount = job.secondCount;
            TraceEvent(&c, "xfer", "upload finished: %u bytes", job.secondCount);
            break;
        } else {
            ++job.failures;
            TraceEvent(&c, "xfer", "no valid block (0x%02x), try %u", r, job.failures);
        }
        WorkerHandOff(c, job);
    }
}
}  // namespace

void UploadWorker(void *handle) {
    LinkContext &c = *Context(static_cast<QueltoHandle>(handle));
    WorkerTakeMutex(c);
    TransferJob &job = *c.transferJob;
    // Stopped before it began: nothing goes on the line, and the stop's state stays.
    if (job.state != kTransferRunning) {
        WorkerReleaseMutex(c);
        return;
    }
    SetReplyWait(c, job.replyTimeout);
    if (!PrepareDestination(job)) {
        job.state = kTransferHostFailure;
        TraceEvent(&c, "xfer", "upload destination neither opened nor created");
    } else {
        Bell(c, job.address);
        Step();
        auto const nameLength = static_cast<std::uint16_t>(std::strlen(job.terminalName) & 0xFFu);
        StatusCode const opened =
            EscU(c, job.address, reinterpret_cast<std::uint8_t const *>(job.terminalName), nameLength);
        Step();
        SendAck(c);
        Step();
        if (opened != kAcknowledged) {
            job.state = kTransferRefused;
            TraceEvent(&c, "xfer", "ESC U not accepted (0x%02x)", opened);
        } else {
            ReceiveBlocks(c, job);
        }
        CloseDestination(job);
    }
    SetReplyWait(c, std::uint32_t{0});
    WorkerReleaseMutex(c);
}

}  // namespace quelto
