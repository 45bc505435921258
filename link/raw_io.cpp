// Raw send and receive with a time limit per call, and the reply-wait calls.
#include "link/raw_io.h"

#include "include/quelto.h"
#include "link/serial_link.h"
#include "link/tcp_link.h"
#include "link/tick_timer.h"

namespace quelto {

std::int32_t LinkWriteAll(LinkContext &c, std::uint8_t const *bytes, std::uint32_t count) {
    return c.tcpMode ? SocketSendAll(c, bytes, count) : SerialWriteAll(c, bytes, count);
}

namespace {
// Puts the handle's socket wait back when the call ends.
class TcpWaitFor {
public:
    TcpWaitFor(LinkContext &c, std::uint32_t ms) : c_(c), saved_(c.tcpTimeout) { c.tcpTimeout = ms; }
    ~TcpWaitFor() { c_.tcpTimeout = saved_; }
    TcpWaitFor(TcpWaitFor const &) = delete;
    TcpWaitFor &operator=(TcpWaitFor const &) = delete;

private:
    LinkContext &c_;
    std::uint32_t saved_;
};

std::uint16_t TcpReceive(LinkContext &c, std::uint8_t *buffer, std::uint32_t count, std::uint32_t limitMs) {
    TcpWaitFor const wait(c, limitMs);
    std::uint32_t total = 0;
    while (total < count) {
        std::int32_t const got = SocketRecv(c, buffer + total, count - total);
        // A receive of nothing means the adapter closed the connection: no more will come.
        if (got <= 0) break;
        total += static_cast<std::uint32_t>(got);
    }
    return static_cast<std::uint16_t>(total);
}

std::uint16_t SerialReceive(LinkContext &c, std::uint8_t *buffer, std::uint32_t count, std::uint32_t limitMs) {
    TickTimer timer(limitMs);
    std::uint32_t total = 0;
    do {
        std::int32_t const got = SerialRead(c, buffer + total, count - total);
        total += static_cast<std::uint32_t>(got);
        if (total >= count) break;
        if (got == 0) {
            std::uint32_t const left = timer.Remaining();
            if (left == 0) break;
            SerialWaitInput(c, left);
        }
    } while (true);
    return static_cast<std::uint16_t>(total);
}
}  // namespace

}  // namespace quelto

using namespace quelto;

extern "C" {

uint32_t QUELTO_CALL Quelto_DelayEx(QueltoHandle handle, uint32_t *wait) {
    LinkContext &c = *Context(handle);
    if (c.tcpMode) {
        std::uint32_t const old = c.tcpTimeout;
        c.replyTimeoutOverride = 0;
        std::uint32_t const isDefault = old == c.tcpTimeoutSetting ? 1 : 0;
        c.tcpTimeout = *wait != 0 ? *wait : c.tcpTimeoutSetting;
        *wait = old;
        return isDefault;
    }
    std::uint32_t const old = c.replyTimeoutOverride;
    c.replyTimeoutOverride = *wait;
    if (old != 0) {
        *wait = old;
        return 0;
    }
    *wait = DefaultSerialReplyTimeout(c);
    return 1;
}

uint32_t QUELTO_CALL Quelto_Delay(QueltoHandle handle, uint32_t wait) {
    std::uint32_t copy = wait;
    return Quelto_DelayEx(handle, &copy);
}

uint16_t QUELTO_CALL Quelto_Send(QueltoHandle handle, void const *bytes, uint32_t count, uint32_t limitMs) {
    LinkContext &c = *Context(handle);
    auto const *p = static_cast<std::uint8_t const *>(bytes);
    std::uint32_t const n = static_cast<std::uint16_t>(count);
    if (c.tcpMode) {
        TcpWaitFor const wait(c, limitMs);
        return static_cast<std::uint16_t>(SocketSendAll(c, p, n));
    }
    if (!WaitOutputDrained(c, limitMs)) return 0;
    return static_cast<std::uint16_t>(SerialWriteAll(c, p, n));
}

uint16_t QUELTO_CALL Quelto_Recv(QueltoHandle handle, void *buffer, uint32_t count, uint32_t limitMs) {
    LinkContext &c = *Context(handle);
    auto *p = static_cast<std::uint8_t *>(buffer);
    std::uint32_t const n = static_cast<std::uint16_t>(count);
    return c.tcpMode ? TcpReceive(c, p, n, limitMs) : SerialReceive(c, p, n, limitMs);
}

}  // extern "C"
