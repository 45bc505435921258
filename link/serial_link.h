// The serial port link: line settings, connect and disconnect, and the
// serial I/O that the link's operations, the version query's preamble and the
// modem use.
#pragma once

#include <cstdint>

#include "link/tick_timer.h"
#include "records/link_context.h"

namespace quelto {

std::uint16_t SerialSetup(LinkContext &c, bool numbered, std::uint32_t port, std::uint32_t baud, std::uint32_t stopBits,
                          std::uint32_t parity);

// The reply wait of the line's rate (link/reply_wait.h has the rules).
std::uint32_t RateReplyWaitMs(LinkContext const &c);

std::int32_t SerialWrite(LinkContext &c, std::uint8_t const *bytes, std::uint32_t count);
// Reads what the driver holds, at most room bytes; 0 when nothing is waiting.
std::int32_t SerialRead(LinkContext &c, std::uint8_t *buffer, std::uint32_t room);
std::int32_t SerialWriteAll(LinkContext &c, std::uint8_t const *bytes, std::uint32_t count);
// Bytes waiting in the input queue; 0 when there are none or the port is
// not open.
std::uint32_t SerialInputQueued(LinkContext &c);
// Blocks until input is waiting or the timer has expired; true when input waits.
bool SerialWaitInput(LinkContext &c, TickTimer &timer);
// Waits until the output queue is empty, at most limitMs; true when empty.
bool WaitOutputDrained(LinkContext &c, std::uint32_t limitMs);
// Abort and clear both directions, after the bytes already written have left.
void PurgeLine(LinkContext &c);

}  // namespace quelto
