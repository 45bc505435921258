// Reading the adapter's LAN settings page on port 80, and the form body that
// posting it back takes.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "adapter/adapter_text.h"
#include "adapter/reset_result.h"
#include "records/link_context.h"

namespace quelto {

// How a web document of the adapter ends, in the order searched, and the
// back-step of that search (the longest marker's length less one).
inline constexpr char const *kEndMarkers[] = {"</html>", "</HTML>", "</em>", "</EM>"};
constexpr std::int32_t kEndMarkerBackStep = 6;

// The adapter's address as its pages are asked with: each of the four parts
// in three digits with leading zeros ("192.168.001.050"), 15 characters.
constexpr std::size_t kAddressTextSize = 16;
void FormatAdapterAddress(std::uint32_t networkOrderAddress, char (&text)[kAddressTextSize]);

// What both requests of the page begin with: the request line, then the
// header lines up to Accept-Language, the host named by address (as
// FormatAdapterAddress writes it).
void AppendRequestHead(TextWriter &w, std::string_view requestLine, char const *address);

// One request to the web server and its reply: connects, sends the request
// whole after the adapter's wait, reads the reply into page up to an end
// marker (within windowMs, AwaitText) and disconnects. Confirmed when the
// reply came to an end marker, else ConnectFailed or ExchangeFailed; what
// names the request in the trace. The request may lie in page.
ResetResult ExchangeWithPage(LinkContext &c, char const *what, std::uint8_t const *request, std::uint32_t length,
                             std::span<char> page, std::uint32_t windowMs);

// The GET request of the page; its length, or 0 when it does not fit.
std::uint32_t ComposePageRequest(std::uint32_t networkOrderAddress, std::span<char> out);

// The walk over the page: every label and field in order, each value within
// its field's length; the address and local port go into the form body.
struct LanFormCheck {
    bool ok;
    char const *missing;  // on failure: the title, label, field or button not found, or the field too long
};
LanFormCheck ReadLanForm(char const *page, std::span<char> form);

// Fetches the page and builds the form body in form. Confirmed (body built),
// ConnectFailed, ExchangeFailed (request not sent whole, or no end of the
// document) or UnexpectedPage.
ResetResult ReadLanPage(LinkContext &c, std::span<char> page, std::span<char> form, std::uint32_t windowMs);

}  // namespace quelto
