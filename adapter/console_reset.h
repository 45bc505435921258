// The reset through the adapter's console menu on port 23.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "adapter/await_text.h"
#include "adapter/reset_result.h"
#include "records/link_context.h"

namespace quelto {

// One turn of the dialogue: the text awaited, the text that must stand with
// it, and what is typed in answer (none: the dialogue is over).
struct ConsoleStep {
    char const *marker;
    std::int32_t backStep;  // the marker's length less one
    char const *confirmation;
    std::string_view answer;
};

inline constexpr ConsoleStep kConsoleSteps[] = {
    {"continue", 7, "Setup Program", "\r"},
    {"Number", 5, "Main Menu", "8\r"},
    {"rebooting", 8, "End", {}},
};

// The collected text goes on the step: its marker came, the console then
// went quiet, and the confirmation stands anywhere in the text.
bool ConsoleTextAccepted(ConsoleStep const &step, AwaitOutcome const &outcome, char const *text);

// Connects, answers the greeting and the main menu and awaits the restart
// text, each text within windowMs (AwaitText); disconnects. Confirmed,
// ConnectFailed or ExchangeFailed.
ResetResult ConsoleReset(LinkContext &c, std::span<char> text, std::uint32_t windowMs);

}  // namespace quelto
