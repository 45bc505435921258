// The per-line record behind every handle; the handle is its address.
#pragma once

#include <cstdint>

#include "platform/os.h"

struct QueltoLink;  // the public name of the record

namespace quelto {

struct TransferJob;

struct LinkContext {
    std::int32_t connected;  // 1 while the port is open or the socket connected
    std::uint8_t comPort;    // 1 to 255
    os::LineSettings dcb;    // built by the setup calls
    std::int32_t modemMode;  // 1 after a modem command on the port
    os::Overlapped readOverlapped;
    os::Overlapped writeOverlapped;
    os::Port comHandle;  // os::kInvalidHandle while closed
    os::MemHandle memoryHandle;
    std::int32_t tcpMode;  // 1 when the line is reached over TCP/IP
    os::Module socketLibrary;
    os::SocketApi socketApi;
    os::Socket tcpSocket;
    os::SockAddrIn peerAddress;  // family 0: no address set
    std::uint32_t tcpTimeout;    // wait of each socket send or receive, ms
    std::uint8_t lastCommand;    // command of the exchange under way; 0x80 debug frame; 0 after a modem command
    std::uint8_t replyStage;     // 0, 'Y' or 'Z' while such a request is out; the class once a reply completes
    std::uint16_t requestLength;
    std::uint8_t requestPrefix[2];
    std::uint16_t replyLength;
    std::uint8_t reply[512];
    std::uint32_t replyTimeoutOverride;  // serial reply wait set by the caller, ms; 0 none
    std::uint32_t tcpTimeoutSetting;     // the configured TCP wait, ms
    os::Handle transferMutex;
    TransferJob *transferJob;
};

inline LinkContext *Context(QueltoLink *handle) { return reinterpret_cast<LinkContext *>(handle); }
inline QueltoLink *HandleOf(LinkContext *context) { return reinterpret_cast<QueltoLink *>(context); }

// Both events missing: never initialised, or already finalised.
inline bool Uninitialised(LinkContext const &c) {
    return c.readOverlapped.hEvent == nullptr && c.writeOverlapped.hEvent == nullptr;
}

}  // namespace quelto
