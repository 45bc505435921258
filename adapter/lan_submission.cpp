#include "adapter/lan_submission.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "adapter/adapter_text.h"
#include "adapter/lan_page.h"
#include "link/tcp_link.h"
#include "trace/trace.h"

namespace quelto {

namespace {
constexpr char const kSaved[] = "Settings saved !";
constexpr char const kRebooting[] = "Serial Server will reboot now !";
}  // namespace

std::uint32_t ComposeSubmission(std::uint32_t networkOrderAddress, char const *body, std::span<char> out) {
    char address[kAddressTextSize];
    FormatAdapterAddress(networkOrderAddress, address);
    char contentLength[16];
    // Counts the body alone, without the line end appended after it: "submit=Save" would give 11.
    std::snprintf(contentLength, sizeof contentLength, "%d", static_cast<int>(std::strlen(body)));
    TextWriter w(out);
    AppendRequestHead(w, "POST /lan.htm HTTP/1.0\r\n", address);
    w.Append("Referer: http://");
    w.Append(address);
    for (std::string_view const piece :
         {"/lan.htm\r\n", "Content-type: application/x-www-form-urlencoded\r\n", "Content-length: "}) {
        w.Append(piece);
    }
    w.Append(contentLength);
    w.Append("\r\n\r\n");
    w.Append(body);
    w.Append("\r\n");
    return w.Overflowed() ? 0 : static_cast<std::uint32_t>(w.Length());
}

bool ConfirmsRestart(char const *reply) {
    std::int32_t const saved = FindText(0, reply, kSaved);
    // Searching on from the first sentence enforces the order; the two sentences the other way
    // round do not confirm.
    return saved >= 0 && FindText(saved + 1, reply, kRebooting) >= 0;
}

ResetResult SubmitLanPage(LinkContext &c, std::span<char> page, std::span<char const> form, std::uint32_t windowMs) {
    std::uint32_t const length = ComposeSubmission(TcpPeerOf(c).address, form.data(), page);
    ResetResult const exchanged =
        ExchangeWithPage(c, "submission", reinterpret_cast<std::uint8_t const *>(page.data()), length, page, windowMs);
    if (exchanged != ResetResult::Confirmed) return exchanged;
    if (!ConfirmsRestart(page.data())) {
        TraceEvent(&c, "adapter", "submission: the reply does not confirm the restart");
        return ResetResult::UnexpectedPage;
    }
    TraceEvent(&c, "adapter", "submission: settings saved, the adapter restarts");
    return ResetResult::Confirmed;
}

}  // namespace quelto
