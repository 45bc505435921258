// One line of the configuration: its own handle and thread, connected and
// reconnected with a back-off, its terminals polled by the engine.
#pragma once

#include <cstddef>

#include "config.h"
#include "service.h"
#include "status.h"
#include "writer.h"

namespace collector {

// The line thread's body, until the stopper is set.
void RunLine(LineConfig const &config, std::size_t index, Writer &writer, StatusBoard &board, Stopper &stopper);

}  // namespace collector
