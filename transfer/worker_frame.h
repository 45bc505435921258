// The frame both workers share: their turns at the record with the control
// calls, their pauses, the give-up rule, and the steps around a transfer.
#pragma once

#include <cstdint>

#include "protocol/status.h"
#include "records/link_context.h"
#include "transfer/transfer_job.h"

namespace quelto {

// A control call's turn at the record, ahead of the worker's next block
// (job: the record as read before, null when none was made yet).
void ControlLock(LinkContext &c, TransferJob *job);

// For the workers: the mutex held from start to end, let go between blocks.
void WorkerTakeMutex(LinkContext &c);
void WorkerReleaseMutex(LinkContext &c);
// The pause after each of a worker's exchanges.
void WorkerStep();
// The pause after a block's last exchange, with the mutex let go for it:
// the control calls waiting get in while the line rests, and the worker goes
// on only once those counted by the pause's end have been in.
void WorkerStepHandingOff(LinkContext &c, TransferJob &job);

// The give-up rule both workers share. A try begins; one that failed is
// counted, with its cause; once the failures in a row pass the retry limit
// the transfer ends 0x82, noted with the kind of the last try's cause (true:
// given up). A try that succeeded clears the count.
void BeginTry(LinkContext &c, TransferJob &job);
void TryFailed(LinkContext &c, TransferJob &job, StatusCode status);
bool GiveUp(LinkContext &c, TransferJob &job, std::uint32_t position);

// What a download and an upload do differently in the frame they share.
struct WorkerSide {
    bool (*prepare)(LinkContext &c, TransferJob &job);  // opens the host side; false (noted) when it fails
    StatusCode (*open)(LinkContext &c, std::uint32_t address, std::uint8_t const *name, std::uint32_t count);
    char openLetter;              // of open's escape command, for the trace
    char const *contextFormat;    // what the worker's failures are part of: the name, the address
    void (*transfer)(LinkContext &c, TransferJob &job);  // once the terminal has opened its file
};

// A worker's frame: under the mutex, with the job's reply wait, prepares the
// host side, rings the terminal, opens its file and acknowledges, transfers,
// and closes the host file.
void RunWorker(void *context, WorkerSide const &side);

void DownloadWorker(void *context);
void UploadWorker(void *context);

}  // namespace quelto
