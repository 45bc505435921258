// The adapter's texts as a hostile adapter may send them: the search, the
// console's checks, the page's field walk and the submission's check. The
// form body stays inside its buffer, terminated, and carries nothing but the
// fields it names.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "adapter/adapter_text.h"
#include "adapter/console_reset.h"
#include "adapter/lan_page.h"
#include "adapter/lan_submission.h"
#include "tests/fuzz/fuzz_link.h"

using namespace quelto;
using fuzz::Guarded;
using fuzz::Require;

namespace {
// The naive search, to compare with.
std::int32_t Naive(std::int32_t start, std::string_view text, std::string_view pattern) {
    if (pattern.empty()) return 0;
    if (text.empty() || start < 0 || static_cast<std::size_t>(start) >= text.size()) return -1;
    std::size_t const at = text.find(pattern, static_cast<std::size_t>(start));
    return at == std::string_view::npos ? -1 : static_cast<std::int32_t>(at);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const *data, std::size_t size) {
    if (size < 2) return 0;
    std::uint8_t const which = data[0];
    // The text as the collection loop leaves it: zero-terminated in a buffer of its own.
    std::size_t const n = size - 2;
    Guarded text(n + 1);
    std::memcpy(text.data, data + 2, n);
    text.data[n] = 0;
    auto const *page = reinterpret_cast<char const *>(text.data);
    std::string_view const view(page);  // up to the first terminator
    switch (which % 4) {
        case 0: {
            // Pattern: the bytes after the first terminator, if any; start from data[1].
            std::string_view pattern = view.size() < n ? std::string_view(page + view.size() + 1) : "ab";
            // The callers keep the start between 0 and the text's length (a negative one is refused).
            std::int32_t start = static_cast<std::int8_t>(data[1]);
            if (start > static_cast<std::int32_t>(view.size())) start = static_cast<std::int32_t>(view.size());
            std::string const p(pattern);
            Require(FindText(start, page, p.c_str()) == Naive(start, view, pattern),
                    "the search finds the first match");
            break;
        }
        case 1: {
            Guarded form(data[1] + 1u);  // as small as a byte, as large as 256
            std::span<char> const out{reinterpret_cast<char *>(form.data), form.size};
            LanFormCheck const check = ReadLanForm(page, out);
            Require(std::memchr(form.data, 0, form.size) != nullptr, "the form body is terminated inside its buffer");
            if (check.ok) {
                std::string_view const body(reinterpret_cast<char const *>(form.data));
                Require(body.starts_with("LI1=") && body.ends_with("&submit=Save"), "the body's first and last fields");
                std::size_t fields = 1;
                for (char const ch : body) fields += ch == '&';
                Require(fields == 6, "the body holds six fields, whatever the page's values");
            }
            break;
        }
        case 2: {
            bool const confirmed = ConfirmsRestart(page);
            std::size_t const saved = view.find("Settings saved !");
            bool const expected = saved != std::string_view::npos &&
                                  view.find("Serial Server will reboot now !", saved + 1) != std::string_view::npos;
            Require(confirmed == expected, "confirmed exactly when both texts stand in order");
            break;
        }
        default: {
            for (ConsoleStep const &step : kConsoleSteps) {
                AwaitOutcome const outcome{(data[1] & 1) != 0, (data[1] & 2) != 0, static_cast<std::uint32_t>(n)};
                bool const accepted = ConsoleTextAccepted(step, outcome, page);
                Require(!accepted || (outcome.seen && outcome.quiet && view.find(step.confirmation) != view.npos),
                        "a step goes on only with its marker, a quiet end and its confirmation");
            }
            break;
        }
    }
    return 0;
}
