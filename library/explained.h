// An exchange's or command's export: its body behind the shield, and its
// result explained for Quelto_LastFailure when the call failed with 0x80 or
// 0x81 and noted nothing itself: a request refused before anything was
// sent, data too long for a frame, or a reply that did not fit.
#pragma once

#include <cstdint>

#include "include/quelto.h"
#include "library/shield.h"
#include "trace/failure.h"
#include "protocol/status.h"
#include "records/link_context.h"

namespace quelto {

void NoteUnexplained(LinkContext &c, char const *command, std::uint32_t address, StatusCode status, bool exchanged);

// Runs call(), the export's body, on a handle that is not null (a null one
// gives 0x80 at once); what names the command ("ESC B", "poll"). 0x80 when
// the body throws.
template <typename Call>
std::uint16_t Explained(QueltoHandle handle, char const *what, std::uint32_t address, Call call) noexcept {
    return Shielded(what, handle, std::uint16_t{kBadReply}, [&]() -> std::uint16_t {
        if (handle == nullptr) return kBadReply;
        LinkContext &c = *Context(handle);
        std::uint32_t const noted = FailuresNoted(c);
        std::uint32_t const exchanges = c.exchangesRun;
        std::uint16_t const r = call();
        if ((r == kBadReply || r == kDataTooLong) && FailuresNoted(c) == noted) {
            NoteUnexplained(c, what, address, static_cast<StatusCode>(r), c.exchangesRun != exchanges);
        }
        return r;
    });
}

}  // namespace quelto
