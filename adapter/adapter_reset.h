// The adapter reset over a handle configured for the adapter's address
// (TCP/IP): through its console (port 23) or its LAN settings page (port
// 80). Each procedure connects and disconnects itself.
#pragma once

#include "adapter/reset_result.h"
#include "records/link_context.h"

namespace quelto {

// NoResources when a buffer cannot be had, BadPort for a port of neither kind.
ResetResult ResetOver(LinkContext &c);

}  // namespace quelto
