// The per-line record behind every handle; the handle is its address.
#pragma once

#include <cstdint>

#include "platform/os.h"
#include "records/exchange_record.h"
#include "records/failure_record.h"

struct QueltoLink;  // the public name of the record

namespace quelto {

struct TransferJob;
struct Transport;

// The calls that may overlap on one handle (Quelto_StLoad, the transfer
// starts, Quelto_Done, Quelto_Destroy, Quelto_Release, the failure readers),
// counted under the process's monitor (library/handle_gate.h), so that a
// finalisation frees nothing a call is still inside and the memory goes only
// once every call has left.
struct ControlGate {
    std::uint32_t inside;      // control calls past the gate
    std::uint32_t readers;     // calls that only read the record (or refuse)
    std::uint32_t finalisers;  // Done calls under way: the one finalising and those waiting for it
    bool finalising;           // a Done is closing the handle's objects
    bool releasing;            // a Destroy or Release has begun: the memory goes once every call has left
};

struct LinkContext {
    std::int32_t connected;  // 1 while the port is open or the socket connected
    std::uint8_t comPort;    // 1 to 255
    os::LineSettings dcb;    // built by the setup calls
    std::int32_t modemMode;  // 1 after a modem command on the port
    os::Overlapped readOverlapped;
    os::Overlapped writeOverlapped;
    os::Port comHandle;  // os::kInvalidHandle while closed
    os::MemHandle memoryHandle;
    std::int32_t tcpMode;  // 1 when the line is reached over TCP/IP; read by TransportOf and the serial setup
    os::Module socketLibrary;
    os::SocketApi socketApi;
    os::Socket tcpSocket;
    os::SockAddrIn peerAddress;  // family 0: no address set
    std::uint32_t tcpTimeout;    // wait of each socket send or receive, ms
    // lastCommand, replyStage, requestLength, requestPrefix, replyLength, reply
    ExchangeRecord exchange;
    std::uint32_t replyTimeoutOverride;  // serial reply wait set by the caller, ms; 0 none
    std::uint32_t tcpTimeoutSetting;     // the configured TCP wait, ms
    os::Handle transferMutex;
    TransferJob *transferJob;

    // ---- The library's own, behind the published fields.
    FailureRecord failure;  // the most recent failure, read under the process's monitor
    std::uint32_t failuresNoted;  // counts them; read without a lock (atomic), by every call before and after
    std::uint32_t socketError;  // the socket library's code at its last failed call
    std::uint32_t exchangesRun;  // counts the exchanges begun, so that a call can tell whether it ran one
    ControlGate gate;
    // A byte given back to the input (Transport::unread), read before what
    // the driver or the socket holds: 0x100 | the byte; 0 none. Cleared with
    // the input.
    std::uint16_t heldInput;
    // A test's stand-in for the link, and its state; null: the link of tcpMode.
    Transport const *testTransport;
    void *testTransportState;
};

inline LinkContext *Context(QueltoLink *handle) { return reinterpret_cast<LinkContext *>(handle); }
inline QueltoLink *HandleOf(LinkContext *context) { return reinterpret_cast<QueltoLink *>(context); }

// Both events missing: never initialised, or already finalised.
inline bool Uninitialised(LinkContext const &c) {
    return c.readOverlapped.hEvent == nullptr && c.writeOverlapped.hEvent == nullptr;
}

// A caller's pointer that is null where count bytes should be: the call is refused.
inline bool Missing(void const *pointer, std::uint32_t count) { return pointer == nullptr && count != 0; }

}  // namespace quelto
