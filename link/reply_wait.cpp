#include "link/reply_wait.h"

#include "link/serial_link.h"
#include "link/tick_timer.h"
#include "link/transport.h"
#include "trace/trace.h"

namespace quelto {

namespace {
constexpr std::uint32_t kModemReplyTimeoutMs = 7000;
}  // namespace

std::uint32_t ReplyWaitMs(LinkContext const &c) { return TransportOf(c).replyWaitMs(c); }

std::uint32_t DefaultReplyWaitMs(LinkContext const &c) { return TransportOf(c).defaultReplyWaitMs(c); }

std::uint32_t SetReplyWait(LinkContext &c, std::uint32_t *wait) {
    std::uint32_t const wanted = *wait;
    std::uint32_t const wasDefault = TransportOf(c).setReplyWait(c, wait);
    TraceEvent(&c, "wait", "reply wait set to %u ms%s; before: %u ms%s", wanted, wanted == 0 ? " (the default)" : "",
               *wait, wasDefault ? " (the default)" : "");
    return wasDefault;
}

std::uint32_t SetReplyWait(LinkContext &c, std::uint32_t wait) { return SetReplyWait(c, &wait); }

void DropReplyWaitOverride(LinkContext &c) { c.replyTimeoutOverride = 0; }

void ConfigureSocketWait(LinkContext &c, std::uint32_t ms) {
    DropReplyWaitOverride(c);
    c.tcpTimeout = ms;
    c.tcpTimeoutSetting = ms;
}

std::uint32_t TurnaroundMs(LinkContext const &c) {
    return c.replyTimeoutOverride != 0 ? 0 : TransportOf(c).turnaroundMs(c);
}

void WaitTurnaround(LinkContext &c) { PauseMs(TurnaroundMs(c)); }

// ---- Serial: an override is the whole reply wait; without one the default is handed back.

std::uint32_t SerialReplyWaitMs(LinkContext const &c) {
    return c.replyTimeoutOverride != 0 ? c.replyTimeoutOverride : SerialDefaultReplyWaitMs(c);
}

std::uint32_t SerialDefaultReplyWaitMs(LinkContext const &c) {
    return c.modemMode ? kModemReplyTimeoutMs : RateReplyWaitMs(c);
}

std::uint32_t SerialSetReplyWait(LinkContext &c, std::uint32_t *wait) {
    std::uint32_t const old = c.replyTimeoutOverride;
    c.replyTimeoutOverride = *wait;
    if (old != 0) {
        *wait = old;
        return 0;
    }
    *wait = SerialDefaultReplyWaitMs(c);
    return 1;
}

// ---- TCP: the socket's wait is the reply wait; the serial override is dropped.

std::uint32_t TcpReplyWaitMs(LinkContext const &c) { return c.tcpTimeout; }

std::uint32_t TcpDefaultReplyWaitMs(LinkContext const &c) { return c.tcpTimeoutSetting; }

std::uint32_t TcpSetReplyWait(LinkContext &c, std::uint32_t *wait) {
    std::uint32_t const old = c.tcpTimeout;
    DropReplyWaitOverride(c);
    std::uint32_t const isDefault = old == c.tcpTimeoutSetting ? 1 : 0;
    c.tcpTimeout = *wait != 0 ? *wait : c.tcpTimeoutSetting;
    *wait = old;
    return isDefault;
}

}  // namespace quelto
