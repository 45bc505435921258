// The exports of the link: the serial and the TCP/IP set-up, connect and
// disconnect, raw send and receive, and the reply-wait calls.
#include <cstdint>

#include "include/quelto.h"
#include "library/shield.h"
#include "link/raw_io.h"
#include "link/reply_wait.h"
#include "link/serial_link.h"
#include "link/tcp_link.h"
#include "link/transport.h"
#include "records/link_context.h"
#include "trace/failure.h"

using namespace quelto;

extern "C" {

// Shares SerialSetup with Quelto_SetupEx; the false passed there is the only difference between
// the two. The result is SerialSetup's own, or 0 for a null handle.
uint16_t QUELTO_CALL Quelto_Setup(QueltoHandle handle, uint32_t port, uint32_t baud, uint32_t stopBits,
                                  uint32_t parity) {
    return Shielded("Quelto_Setup", handle, uint16_t{0}, [&]() -> uint16_t {
        if (handle == nullptr) return 0;
        return SerialSetup(*Context(handle), false, port, baud, stopBits, parity);
    });
}

uint16_t QUELTO_CALL Quelto_SetupEx(QueltoHandle handle, uint32_t port, uint32_t baud, uint32_t stopBits,
                                    uint32_t parity) {
    return Shielded("Quelto_SetupEx", handle, uint16_t{0}, [&]() -> uint16_t {
        if (handle == nullptr) return 0;
        return SerialSetup(*Context(handle), true, port, baud, stopBits, parity);
    });
}

// The three strings go to TcpConfigure as they came, null included; nothing is checked here but
// the handle.
uint16_t QUELTO_CALL Quelto_TcpIpEx(QueltoHandle handle, char const *host, char const *port, char const *timeout) {
    return Shielded("Quelto_TcpIpEx", handle, uint16_t{0}, [&]() -> uint16_t {
        if (handle == nullptr) return 0;
        return TcpConfigure(*Context(handle), host, port, timeout);
    });
}

// Differs from Quelto_TcpIpEx only in handing the strings to TcpConfigureSeconds.
uint16_t QUELTO_CALL Quelto_TcpIp(QueltoHandle handle, char const *host, char const *port, char const *timeout) {
    return Shielded("Quelto_TcpIp", handle, uint16_t{0}, [&]() -> uint16_t {
        if (handle == nullptr) return 0;
        return TcpConfigureSeconds(*Context(handle), host, port, timeout);
    });
}

uint16_t QUELTO_CALL Quelto_Connect(QueltoHandle handle) {
    return Shielded("Quelto_Connect", handle, uint16_t{0}, [&]() -> uint16_t {
        return handle != nullptr ? LinkConnect(*Context(handle)) : 0;
    });
}

// With no result to return, an exception in the body shows only as the failure noted on the
// handle.
void QUELTO_CALL Quelto_Disconnect(QueltoHandle handle) {
    Shielded("Quelto_Disconnect", handle, [&] {
        if (handle != nullptr) LinkDisconnect(*Context(handle));
    });
}

// Passes the pointer itself on, which picks another SetReplyWait overload than Quelto_Delay's
// plain value does. A null pointer gives 0 and sets nothing.
uint32_t QUELTO_CALL Quelto_DelayEx(QueltoHandle handle, uint32_t *wait) {
    return Shielded("Quelto_DelayEx", handle, uint32_t{0}, [&]() -> uint32_t {
        if (handle == nullptr || wait == nullptr) return 0;
        return SetReplyWait(*Context(handle), wait);
    });
}

uint32_t QUELTO_CALL Quelto_Delay(QueltoHandle handle, uint32_t wait) {
    return Shielded("Quelto_Delay", handle, uint32_t{0}, [&]() -> uint32_t {
        if (handle == nullptr) return 0;
        return SetReplyWait(*Context(handle), wait);
    });
}

uint16_t QUELTO_CALL Quelto_Send(QueltoHandle handle, void const *bytes, uint32_t count, uint32_t limitMs) {
    return Shielded("Quelto_Send", handle, uint16_t{0}, [&]() -> uint16_t {
        // Only the low 16 bits of count are used: 65,546 becomes 10, and the check, the note and
        // the send all work with that 10.
        auto const n = static_cast<std::uint16_t>(count);
        if (handle == nullptr) return 0;
        if (Missing(bytes, n)) {
            // Noted here because RawSend is not reached. A null handle has no record to hold a
            // note, so that case returns 0 without one.
            NoteFailure(*Context(handle), FailedStep::RequestRefused, 0, 0, "send of %u bytes", unsigned{n});
            return 0;
        }
        return RawSend(*Context(handle), static_cast<std::uint8_t const *>(bytes), n, limitMs);
    });
}

uint16_t QUELTO_CALL Quelto_Recv(QueltoHandle handle, void *buffer, uint32_t count, uint32_t limitMs) {
    return Shielded("Quelto_Recv", handle, uint16_t{0}, [&]() -> uint16_t {
        // Narrowed as in Quelto_Send, so one call asks RawReceive for at most 65,535 bytes.
        auto const n = static_cast<std::uint16_t>(count);
        if (handle == nullptr) return 0;
        if (Missing(buffer, n)) {
            NoteFailure(*Context(handle), FailedStep::RequestRefused, 0, 0, "receive of %u bytes", unsigned{n});
            return 0;
        }
        // The buffer must have room for n bytes, since RawReceive is told no other size.
        return RawReceive(*Context(handle), static_cast<std::uint8_t *>(buffer), n, limitMs);
    });
}

}  // extern "C"
