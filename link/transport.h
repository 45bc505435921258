// The link seam: what the layers above need of a line, as one small table of
// operations per link. Serial or TCP/IP is decided here, from tcpMode, and
// nowhere else; the exchange, the raw calls and every later subsystem go
// through the table.
#pragma once

#include <cstdint>
#include <optional>

#include "link/reply_wait.h"
#include "link/tick_timer.h"
#include "records/link_context.h"

namespace quelto {

// What a read brings besides a count of bytes (> 0).
constexpr std::int32_t kReadFailed = -1;    // socket error
constexpr std::int32_t kReadTimedOut = -2;  // nothing arrived in time
constexpr std::int32_t kReadClosed = -3;    // the peer closed the connection

// Where a request is cut in two, with the input cleared between the parts.
enum class RequestSplit {
    BeforeLastByte,  // serial: the last byte goes alone, so the reply collection starts with its answer
    AfterPrefix,     // TCP: the prefix, then a drain, then the frame
};

struct Transport {
    char const *name;
    RequestSplit split;
    // Each read of a reply waits the link's wait afresh (TCP), or the whole
    // reply must come within one wait (serial).
    bool waitPerPiece;
    std::uint16_t (*connect)(LinkContext &c);  // on a handle that is not connected
    void (*close)(LinkContext &c);             // on a connected handle
    // False when the link cannot be used at all (TCP without a socket library).
    bool (*usable)(LinkContext const &c);
    // Discards what has arrived; bytes already written are never cut short.
    void (*clearInput)(LinkContext &c);
    // Writes everything, each write waiting at most waitMs for room (none:
    // the link's own wait); the total written.
    std::int32_t (*writeAll)(LinkContext &c, std::uint8_t const *bytes, std::uint32_t count,
                             std::optional<std::uint32_t> waitMs);
    // Waits until earlier output has left, at most limitMs; false if it has not.
    bool (*outputDrained)(LinkContext &c, std::uint32_t limitMs);
    // Reads what has arrived; when nothing has, waits for input until the
    // timer expires. A count of bytes, or one of the kRead values.
    std::int32_t (*readUntil)(LinkContext &c, std::uint8_t *buffer, std::uint32_t room, TickTimer &timer);
    std::uint32_t (*turnaroundMs)(LinkContext const &c);  // before a request, when no override is set
    // The reply wait's rules of the link (link/reply_wait.h): the wait in
    // force (per piece, or whole), the link's own, and the delay calls' set.
    std::uint32_t (*replyWaitMs)(LinkContext const &c);
    std::uint32_t (*defaultReplyWaitMs)(LinkContext const &c);
    std::uint32_t (*setReplyWait)(LinkContext &c, std::uint32_t *wait);
    // For the modem's line reader: the input bytes waiting (TCP: 1 when any
    // is, the socket calls tell no more), and one byte that was read given
    // back to the input, read first and counted as waiting until the input
    // is cleared. One byte at most.
    std::uint32_t (*inputQueued)(LinkContext &c);
    void (*unread)(LinkContext &c, std::uint8_t byte);
};

extern Transport const kSerialTransport;
extern Transport const kTcpTransport;

// The link of the handle: its test stand-in, or the one tcpMode names.
Transport const &TransportOf(LinkContext const &c);
// The serial link of the handle, whatever tcpMode says: its test stand-in,
// or the COM port. The modem's, whose calls are on the COM port alone.
Transport const &SerialTransportOf(LinkContext const &c);
// Tests: replaces the handle's link (null: back to the real one).
void SetTestTransport(LinkContext &c, Transport const *transport, void *state);

// Connects (closing an open link first, so that it is never lost) and
// disconnects, whichever link the handle uses.
std::uint16_t LinkConnect(LinkContext &c);
void LinkDisconnect(LinkContext &c);

// Writes raw bytes over the link with its own wait, and traces them with what
// they mean; the total written.
std::int32_t LinkWriteAll(LinkContext &c, std::uint8_t const *bytes, std::uint32_t count, char const *meaning);

}  // namespace quelto
