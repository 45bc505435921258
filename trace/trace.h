// The line trace: off unless the environment variable QUELTO_TRACE names a
// file (or "stderr") when the library is loaded. Then every event that
// explains what happened on a line is written to it as one line: a time
// stamp, the handle, a topic and a text. It never changes what goes on the
// line or when; when off, each call costs one test of a flag.
//
// Any thread may trace; lines are written whole.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/compiler.h"

namespace quelto {

// Reads QUELTO_TRACE once, at load, and tells the user (once) of a file that
// cannot be opened; TraceStop closes the file at unload.
void TraceStart();
void TraceStop();
bool TraceOn();
// For tests and the tool: trace to this path from now on (null: stop).
void TraceTo(char const *path);

// One line: topic is a short word ("link", "xfer", "modem", "adapter", ...),
// the text is formatted as by printf.
void TraceEvent(void const *handle, char const *topic, char const *format, ...) QUELTO_PRINTF(3, 4);

enum class TraceDirection { Out, In };
// Bytes that went out or came in, in hex and printable text, with what they
// mean (may be null).
void TraceBytes(void const *handle, TraceDirection direction, std::uint8_t const *bytes, std::size_t count,
                char const *meaning);

}  // namespace quelto
