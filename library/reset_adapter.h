// The adapter reset call, on a private handle.
#pragma once

#include "adapter/reset_result.h"

namespace quelto {

ResetResult ResetAdapter(char const *host, char const *port, char const *timeout);

}  // namespace quelto
