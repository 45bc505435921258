/*
 * Picks the failed step from a call's status and notes it on the handle.
 */
#include "library/explained.h"

namespace quelto {

void NoteUnexplained(LinkContext &c, char const *command, std::uint32_t address, StatusCode status, bool exchanged) {
    // Too long wins even when an exchange ran.
    FailedStep const step = status == kDataTooLong ? FailedStep::DataTooLong
                            : exchanged            ? FailedStep::ReplyUnfit
                                                   : FailedStep::RequestRefused;
    NoteFailure(c, step, 0, 0, "%s to terminal %u", command, address & 0xFFu);
}

}  // namespace quelto
