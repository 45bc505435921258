#include "adapter/lan_submission.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "adapter/adapter_text.h"
#include "adapter/await_text.h"
#include "adapter/lan_page.h"
#include "link/tcp_link.h"
#include "link/tick_timer.h"
#include "link/transport.h"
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
    std::snprintf(contentLength, sizeof contentLength, "%d", static_cast<int>(std::strlen(body)));
    TextWriter w(out);
    for (std::string_view const piece :
         {"POST /lan.htm HTTP/1.0\r\n", "Connection: Keep-Alive\r\n", "User-Agent: Mozilla/4.0 [en]\r\n", "Host: "}) {
        w.Append(piece);
    }
    w.Append(address);
    for (std::string_view const piece :
         {"\r\n", "Accept: *.*\r\n", "Accept-Encoding: gzip\r\n", "Accept-Language: en-us\r\n", "Referer: http://"}) {
        w.Append(piece);
    }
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
    return saved >= 0 && FindText(saved + 1, reply, kRebooting) >= 0;
}

ResetResult SubmitLanPage(LinkContext &c, std::span<char> page, std::span<char const> form) {
    std::uint32_t const length = ComposeSubmission(c.peerAddress.address, form.data(), page);
    if (LinkConnect(c) == 0) {
        TraceEvent(&c, "adapter", "submission: no connection");
        return ResetResult::ConnectFailed;
    }
    c.tcpTimeout = kAdapterWaitMs;
    PauseMs(kAdapterWaitMs);
    AwaitOutcome got;
    auto const *bytes = reinterpret_cast<std::uint8_t const *>(page.data());
    if (length != 0 && SocketSendAll(c, bytes, length) == static_cast<std::int32_t>(length)) {
        page[0] = 0;
        got = AwaitText(c, page, kEndMarkers, kEndMarkerBackStep);
    } else {
        TraceEvent(&c, "adapter", "submission: request not sent whole");
    }
    LinkDisconnect(c);
    if (!got.seen) return ResetResult::ExchangeFailed;
    if (!ConfirmsRestart(page.data())) {
        TraceEvent(&c, "adapter", "submission: the reply does not confirm the restart");
        return ResetResult::UnexpectedPage;
    }
    TraceEvent(&c, "adapter", "submission: settings saved, the adapter restarts");
    return ResetResult::Confirmed;
}

}  // namespace quelto
