// The reply wait of a handle's exchanges, every rule of it in one place.
// The serial link waits for the whole reply: the caller's wait when one is
// set (the override), else the default of the line's rate, longer once a
// modem is on the line. The TCP link waits for each piece: the socket's
// wait, the configured one unless the caller set another. The delay calls
// set it; a connect, a disconnect and a TCP set-up drop the serial
// override; while an override is set, no turnaround precedes a request.
#pragma once

#include <cstdint>

#include "records/link_context.h"

namespace quelto {

// The wait in force for a reply (whole, or per piece), and the link's own
// without the caller's.
std::uint32_t ReplyWaitMs(LinkContext const &c);
std::uint32_t DefaultReplyWaitMs(LinkContext const &c);
// Sets the reply wait (0: back to the default); *wait in: the new wait, out:
// the one in force before. 1 when that was the default.
std::uint32_t SetReplyWait(LinkContext &c, std::uint32_t *wait);
std::uint32_t SetReplyWait(LinkContext &c, std::uint32_t wait);
// The caller's serial wait is dropped.
void DropReplyWaitOverride(LinkContext &c);
// The TCP set-up's wait: the socket's wait and the configured one, the
// caller's dropped.
void ConfigureSocketWait(LinkContext &c, std::uint32_t ms);

// The pause before a request: none while a reply wait override is set.
std::uint32_t TurnaroundMs(LinkContext const &c);
void WaitTurnaround(LinkContext &c);

// The links' entries in their tables (link/transport.h).
std::uint32_t SerialReplyWaitMs(LinkContext const &c);
std::uint32_t SerialDefaultReplyWaitMs(LinkContext const &c);
std::uint32_t SerialSetReplyWait(LinkContext &c, std::uint32_t *wait);
std::uint32_t TcpReplyWaitMs(LinkContext const &c);
std::uint32_t TcpDefaultReplyWaitMs(LinkContext const &c);
std::uint32_t TcpSetReplyWait(LinkContext &c, std::uint32_t *wait);

}  // namespace quelto
