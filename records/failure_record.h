// The most recent failure on a handle, as the library noted it: what step
// failed, on what, the system's error, and when. Quelto_LastFailure reads it.
#pragma once

#include <cstdint>

namespace quelto {

enum class FailedStep : std::uint8_t {
    None,
    // An export ended by an exception (detail 1: out of memory); the subject names the call.
    CallAborted,
    // Set-up and connect.
    SetupRefused,   // a setting the call cannot take; the subject says which
    OpenPort,       // the COM port did not open
    PortSettings,   // time-outs or line settings refused by the driver
    SocketLibrary,  // no socket library, or it did not start
    ResolveHost,    // the host text names no address
    CreateSocket,
    ConnectSocket,  // refused, unreachable or timed out
    NotSetUp,       // a connect without settings, or on a finalised handle
    // An exchange; the subject names the terminal and the command.
    WriteRequest,  // the request was not written whole
    NoReply,       // no valid reply in time (detail: the wait, ms)
    SocketFailed,  // the socket failed while the request went or the reply was awaited
    PeerClosed,    // the adapter closed the connection
    NoSocketLink,  // a TCP/IP handle without its socket library
    // A command's own refusal, or a reply that does not fit it (0x80, 0x81).
    RequestRefused,  // before anything was sent: a null area, a count past its limit, no transfer open
    DataTooLong,     // the data does not fit in one frame; nothing was sent
    ReplyUnfit,      // a complete reply that is not one the command takes
    // A transfer; the context names it.
    NotStarted,        // the start call refused it; the subject says why
    HostFileOpen,      // the source did not open
    HostFileCreate,    // the destination neither opened nor could be created
    HostFileRead,      // a read brought fewer bytes than the block (detail: the position)
    HostFileWrite,     // a block was not stored whole (detail: the position)
    HostFileCut,       // the destination was not cut to the bytes received (detail: the length)
    HostFileReplace,   // the file received did not take the destination's place (detail: its length)
    MemoryFull,        // the memory destination had no room for a block (detail: its size)
    TransferRefused,   // ESC L or ESC U answered, but not accepted (detail: the status)
    RetriesExhausted,  // a block failed too often in a row (detail: the last status)
    // The modem; the subject is the command or the text awaited.
    ModemAnswer,  // the modem answered, but not as the procedure needs (detail: the result word)
    ModemSilent,  // no result word in time (detail: the wait, ms)
    // Not a failure of the call: a download's end (ESC Z) got no answer, and
    // the transfer still ended 2; noted so that a caller can warn.
    EndUnconfirmed,
};

// The kind a caller branches on (Quelto_FailureKind), QUELTO_FAILURE_*.
enum class FailureKind : std::uint8_t {
    None = 0,
    Setup = 1,
    Link = 2,
    NoReply = 3,
    Refused = 4,
    Request = 5,
    Host = 6,
    Modem = 7,
    Unconfirmed = 8,
};

struct FailureRecord {
    FailedStep step;
    FailureKind kind;
    std::uint32_t osError;  // errno, GetLastError or the socket library's code; 0: not the system's
    std::uint32_t detail;
    char subject[128];  // what the step was done on
    char context[64];   // the work it was part of, e.g. a transfer; may be empty
    char when[24];      // UTC, "2027-01-02 13:15:40"
};

}  // namespace quelto
