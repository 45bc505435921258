#include "adapter/console_reset.h"

#include "adapter/adapter_text.h"
#include "link/tick_timer.h"
#include "link/transport.h"
#include "trace/trace.h"

namespace quelto {

bool ConsoleTextAccepted(ConsoleStep const &step, AwaitOutcome const &outcome, char const *text) {
    return outcome.seen && outcome.quiet && FindText(0, text, step.confirmation) >= 0;
}

ResetResult ConsoleReset(LinkContext &c, std::span<char> text, std::uint32_t windowMs) {
    if (LinkConnect(c) == 0) {
        TraceEvent(&c, "adapter", "console: no connection");
        return ResetResult::ConnectFailed;
    }
    ResetResult result = ResetResult::ExchangeFailed;
    for (ConsoleStep const &step : kConsoleSteps) {
        char const *const markers[] = {step.marker};
        AwaitOutcome const got = AwaitText(c, text, markers, step.backStep, windowMs);
        if (!ConsoleTextAccepted(step, got, text.data())) {
            TraceEvent(&c, "adapter", "console: no \"%s\" with \"%s\"", step.marker, step.confirmation);
            break;
        }
        if (step.answer.empty()) {
            TraceEvent(&c, "adapter", "console: the adapter restarts");
            result = ResetResult::Confirmed;
            break;
        }
        PauseMs(kAdapterWaitMs);
        auto const *answer = reinterpret_cast<std::uint8_t const *>(step.answer.data());
        auto const length = static_cast<std::int32_t>(step.answer.size());
        std::int32_t const sent =
            TransportOf(c).writeAll(c, answer, static_cast<std::uint32_t>(length), kAdapterWaitMs);
        TraceBytes(&c, TraceDirection::Out, answer, static_cast<std::size_t>(sent), "console answer");
        if (sent < length) break;
    }
    LinkDisconnect(c);
    return result;
}

}  // namespace quelto
