#include "adapter/await_text.h"

#include "adapter/adapter_text.h"
#include "link/tick_timer.h"
#include "link/transport.h"
#include "trace/trace.h"

namespace quelto {

namespace {
// The buffer being filled, n bytes of text held.
struct Collector {
    LinkContext &c;
    std::span<char> buffer;
    std::span<char const *const> markers;
    std::int32_t backStep;
    std::uint32_t n = 0;

    bool Full() const { return n + 1 >= buffer.size(); }

    // One read into the free part: the count read, 0 when nothing came (the
    // adapter closed, or the read's wait passed), or kReadFailed. The new
    // bytes are searched from backStep before them.
    std::int32_t Read(bool &found) {
        found = false;
        TickTimer wait(kAdapterWaitMs);
        std::int32_t const r = TransportOf(c).readUntil(c, reinterpret_cast<std::uint8_t *>(buffer.data() + n),
                                                        static_cast<std::uint32_t>(buffer.size() - 1 - n), wait);
        if (r == kReadFailed) return r;
        if (r <= 0) return 0;  // closed, or nothing within the wait
        std::int32_t const from = static_cast<std::int32_t>(n) - backStep;
        n += static_cast<std::uint32_t>(r);
        buffer[n] = 0;
        found = FindAnyMarker(from < 0 ? 0 : from, buffer.data(), markers);
        return r;
    }
};
}  // namespace

AwaitOutcome AwaitText(LinkContext &c, std::span<char> buffer, std::span<char const *const> markers,
                       std::int32_t backStep, std::uint32_t windowMs) {
    AwaitOutcome out;
    if (buffer.size() < 2) return out;  // no room for a single byte of text
    Collector in{c, buffer, markers, backStep, 0};
    buffer[0] = 0;
    TickTimer window(windowMs, kAdapterTickMask);

    auto const end = [&](bool quiet) {
        out.quiet = quiet;
        out.length = in.n;
        TraceEvent(&c, "adapter", "collected %u bytes: marker %s, %s", in.n, out.seen ? "seen" : "not seen",
                   quiet ? "quiet" : "broken off");
        return out;
    };

    for (;;) {
        bool found = false;
        std::int32_t const r = in.Read(found);
        if (r == kReadFailed) return end(false);
        PauseMs(kAdapterWaitMs);
        if (found) {
            out.seen = true;
            break;
        }
        if (window.Expired()) break;
        if (in.Full()) return end(false);
    }
    for (;;) {
        if (in.Full()) return end(false);
        bool found = false;
        std::int32_t const r = in.Read(found);
        if (r == kReadFailed) return end(false);
        out.seen = out.seen || found;
        PauseMs(kAdapterWaitMs);
        if (r == 0) return end(true);
    }
}

}  // namespace quelto
