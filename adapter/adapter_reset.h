// The adapter reset: restarts the serial-to-network adapter through its
// console (port 23) or its LAN settings page (port 80), on a private handle.
#pragma once

#include "adapter/reset_result.h"

namespace quelto {

ResetResult ResetAdapter(char const *host, char const *port, char const *timeout);

}  // namespace quelto
