// The link's own part of a handle's set-up and tear-down: the overlapped
// events of the serial port and the run-time bound socket library.
#pragma once

#include "records/link_context.h"

namespace quelto {

// Creates the read and write events and marks port and socket closed;
// false when an event is missing (none is then kept).
bool OpenLinkEvents(LinkContext &c);
void CloseLinkEvents(LinkContext &c);
// Disconnects, returns to the serial link and lets go of the socket library.
void ShutLink(LinkContext &c);

}  // namespace quelto
