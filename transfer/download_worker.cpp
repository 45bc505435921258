// The download worker: a host file or memory block goes to a terminal in
// blocks of 120 bytes, each repeated until the terminal takes it or the
// retries run out.
#include <cstring>

#include "commands/commands.h"
#include "link/raw_io.h"
#include "link/tick_timer.h"
#include "trace/trace.h"
#include "transfer/transfer_job.h"

namespace quelto {
namespace {
constexpr std::uint32_t kStepPauseMs = 8;

void Step() { PauseMs(kStepPauseMs); }

// Opens the source and learns its size; false when the host side fails.
bool PrepareSource(TransferJob &job) {
    if (job.hostKind == kHostMemory) {
        job.firstCount = 0;
        job.secondCount = job.block.blockLength;
        return true;
    }
    if (job.hostKind != kHostFile) return false;
    job.hostFile = os::FileOpenRead(job.hostPath);
    if (job.hostFile == os::kNoFile) return false;
    std::uint32_t const size = os::FileSeek(job.hostFile, 0, os::SeekFrom::End);
    if (size == os::kFileError || os::FileSeek(job.hostFile, 0, os::SeekFrom::Start) != 0) {
        os::FileClose(job.hostFile);
        job.hostFile = os::kNoFile;
        return false;
    }
    job.firstCount = 0;
    job.secondCount = size;
    return true;
}

void CloseSource(TransferJob &job) {
    if (job.hostKind == kHostFile && job.hostFile != os::kNoFile) {
        os::FileClose(job.hostFile);
        job.hostFile = os::kNoFile;
    }
}

// The next n bytes of the source; false when the file gives fewer.
bool FetchBlock(TransferJob &job, std::uint8_t *block, std::uint32_t n) {
    if (job.hostKind == kHostFile) return os::FileRead(job.hostFile, block, n) == n;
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
        if (job.failures > job.retryLimit) {
            job.state = kTransferRetriesExhausted;
            TraceEvent(&c, "xfer", "block at %u failed %u times: giving up", job.firstCount, job.failures);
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
        if (!FetchBlock(job, block, n)) {
            job.state = kTransferHostFailure;
            TraceEvent(&c, "xfer", "host file read short at %u", job.firstCount);
            break;
        }
        auto length = static_cast<std::uint8_t>(n);
        StatusCode const r = EscY(c, job.address, block, &length);
        Step();
        if (r == kAcknowledged) {
            job.failures = 0;
            job.firstCount += n;
            TraceEvent(&c, "xfer", "block of %u bytes taken: %u of %u sent", n, job.firstCount, job.secondCount);
        } else {
            ++job.failures;
            TraceEvent(&c, "xfer", "block at %u not taken (0x%02x), try %u", job.firstCount, r, job.failures);
            StepBack(job, n);
        }
        WorkerHandOff(c, job);
    }
}
}  // namespace

void DownloadWorker(void *handle) {
    LinkContext &c = *Context(static_cast<QueltoHandle>(handle));
    WorkerTakeMutex(c);
    TransferJob &job = *c.transferJob;
    // Stopped before it began: nothing goes on the line, and the stop's state stays.
    if (job.state != kTransferRunning) {
        WorkerReleaseMutex(c);
        return;
    }
    SetReplyWait(c, job.replyTimeout);
    if (!PrepareSource(job)) {
        job.state = kTransferHostFailure;
        TraceEvent(&c, "xfer", "download source did not open");
    } else {
        Bell(c, job.address);
        Step();
        auto const nameLength = static_cast<std::uint16_t>(std::strlen(job.terminalName) & 0xFFu);
        StatusCode const opened =
            EscL(c, job.address, reinterpret_cast<std::uint8_t const *>(job.terminalName), nameLength);
        Step();
        SendAck(c);
        Step();
        if (opened != kAcknowledged) {
            job.state = kTransferRefused;
            TraceEvent(&c, "xfer", "ESC L not accepted (0x%02x)", opened);
        } else {
            SendBlocks(c, job);
            // Also after a failure or a stop: the terminal is told that the file ended.
            EscZ(c, job.address);
            Step();
        }
        CloseSource(job);
    }
    SetReplyWait(c, std::uint32_t{0});
    WorkerReleaseMutex(c);
}

}  // namespace quelto
