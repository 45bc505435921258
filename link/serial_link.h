// The serial port link: line settings, connect and disconnect, and the
// low-level serial I/O used by the exchanges and the raw calls.
#pragma once

#include <cstdint>

#include "link/link_context.h"

namespace quelto {

std::uint16_t SerialSetup(LinkContext &c, bool numbered, std::uint32_t port, std::uint32_t baud, std::uint32_t stopBits,
                          std::uint32_t parity);
std::uint16_t SerialConnect(LinkContext &c);
void SerialClose(LinkContext &c);

// Pause before a request: by link and baud rate, none while an override is set.
std::uint32_t TurnaroundMs(LinkContext const &c);
void WaitTurnaround(LinkContext &c);
// Reply wait of an exchange on the serial link without an override.
std::uint32_t DefaultSerialReplyTimeout(LinkContext const &c);

std::int32_t SerialWrite(LinkContext &c, std::uint8_t const *bytes, std::uint32_t count);
std::int32_t SerialRead(LinkContext &c, std::uint8_t *buffer, std::uint32_t room);
std::int32_t SerialWriteAll(LinkContext &c, std::uint8_t const *bytes, std::uint32_t count);
// Blocks until input is waiting or waitMs has passed.
bool SerialWaitInput(LinkContext &c, std::uint32_t waitMs);
// Waits until the output queue is empty, at most limitMs; true when empty.
bool WaitOutputDrained(LinkContext &c, std::uint32_t limitMs);
// Abort and clear both directions, after the bytes already written have left.
void PurgeLine(LinkContext &c);

}  // namespace quelto
