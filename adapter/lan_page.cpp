#include "adapter/lan_page.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "adapter/adapter_text.h"
#include "adapter/await_text.h"
#include "link/tcp_link.h"
#include "link/tick_timer.h"
#include "link/transport.h"
#include "trace/trace.h"

namespace quelto {

namespace {
constexpr std::size_t kRequestSize = 256;
constexpr char const kTitle[] = "<HEAD><TITLE>LAN Settings</TITLE></HEAD>";
constexpr char const kSaveButton[] = "<input type=\"submit\" name=\"submit\" value=\"Save\">";
constexpr char const kCancelButton[] = "<input type=\"reset\" name=\"cancel\" value=\"Cancel\">";
constexpr char const kSubmitField[] = "submit=Save";

// A row of the page: its labels, in order, then its fields.
struct FieldGroup {
    char const *labels[2];  // the second may be null
    char const *fields[4];
    int fieldCount;
    int longest;  // characters a value may have
    bool copied;  // into the form body
};

// Rows stand in page order, because the search only moves forward. "IP Address:" also occurs
// inside later labels such as "Gateway IP Address:", so order is what ties a label to its row.
// Only the first two rows go into the form body; the others are checked but not copied.
constexpr FieldGroup kGroups[] = {
    {{"IP Address:", nullptr}, {"LI1", "LI2", "LI3", "LI4"}, 4, 3, true},
    {{"Local Port :", nullptr}, {"LPT"}, 1, 5, true},
    {{"Network Mask:", nullptr}, {"SN1", "SN2", "SN3", "SN4"}, 4, 3, false},
    {{"Gateway IP Address:", nullptr}, {"GW1", "GW2", "GW3", "GW4"}, 4, 3, false},
    {{"Manager IP Address [1]:", nullptr}, {"M11", "M12", "M13", "M14"}, 4, 3, false},
    {{"Manager IP Address [2]:", nullptr}, {"M21", "M22", "M23", "M24"}, 4, 3, false},
    {{"Manager IP Address [3]:", nullptr}, {"M31", "M32", "M33", "M34"}, 4, 3, false},
    {{"Manager IP Address [4]:", nullptr}, {"M41", "M42", "M43", "M44"}, 4, 3, false},
    {{"Remote Device", "IP Address:"}, {"RI1", "RI2", "RI3", "RI4"}, 4, 3, false},
    {{"Remote Port :", nullptr}, {"RPT"}, 1, 5, false},
};
}  // namespace

void FormatAdapterAddress(std::uint32_t networkOrderAddress, char (&text)[kAddressTextSize]) {
    std::uint8_t parts[4];
    std::memcpy(parts, &networkOrderAddress, sizeof parts);
    std::snprintf(text, sizeof text, "%03d.%03d.%03d.%03d", parts[0], parts[1], parts[2], parts[3]);
}

// Leaves the header open after Accept-Language: the caller adds its own lines and the blank line
// that ends it.
void AppendRequestHead(TextWriter &w, std::string_view requestLine, char const *address) {
    w.Append(requestLine);
    for (std::string_view const line : {"Connection: Keep-Alive\r\n", "User-Agent: Mozilla/4.0 [en]\r\n", "Host: "}) {
        w.Append(line);
    }
    w.Append(address);
    for (std::string_view const line :
         {"\r\n", "Accept: *.*\r\n", "Accept-Encoding: gzip\r\n", "Accept-Language: en-us\r\n"}) {
        w.Append(line);
    }
}

std::uint32_t ComposePageRequest(std::uint32_t networkOrderAddress, std::span<char> out) {
    char address[kAddressTextSize];
    FormatAdapterAddress(networkOrderAddress, address);
    TextWriter w(out);
    AppendRequestHead(w, "GET /lan.htm HTTP/1.0\r\n", address);
    w.Append("\r\n");
    return w.Overflowed() ? 0 : static_cast<std::uint32_t>(w.Length());
}

LanFormCheck ReadLanForm(char const *page, std::span<char> form) {
    TextWriter body(form);
    std::int32_t p = FindText(0, page, kTitle);
    if (p < 0) return {false, kTitle};
    for (FieldGroup const &group : kGroups) {
        for (char const *label : group.labels) {
            if (label == nullptr) continue;
            p = FindText(p + 1, page, label);
            if (p < 0) return {false, label};
        }
        for (int i = 0; i < group.fieldCount; ++i) {
            char const *const name = group.fields[i];
            char marker[64];
            // The match is exact, so the attributes must come in this order and with these sizes:
            // "<input size=3 maxlength=3 name=LI1 value=" for the first field.
            std::snprintf(marker, sizeof marker, "<input size=%d maxlength=%d name=%s value=", group.longest,
                          group.longest, name);
            p = FindText(p + 1, page, marker);
            if (p < 0) return {false, name};
            std::int32_t const q1 = FindText(p + 1, page, "\"");
            std::int32_t const q2 = q1 < 0 ? -1 : FindText(q1 + 1, page, "\"");
            if (q2 < 0) return {false, name};
            // Counts the characters between the quotes: with the quotes at 10 and 14 the value has
            // 3. An empty value gives 0 and is accepted.
            std::int32_t const length = q2 - q1 - 1;
            if (length > group.longest) return {false, name};
            if (group.copied) {
                body.Append(name);
                body.Append("=");
                body.AppendFormValue(std::string_view(page + q1 + 1, static_cast<std::size_t>(length)));
                body.Append("&");
            }
            // Continuing from the closing quote keeps the value itself out of the next search.
            p = q2;
        }
    }
    p = FindText(p + 1, page, kSaveButton);
    if (p < 0) return {false, kSaveButton};
    p = FindText(p + 1, page, kCancelButton);
    if (p < 0) return {false, kCancelButton};
    body.Append(kSubmitField);
    // Cannot happen with the values' limits; a body cut short is never sent.
    if (body.Overflowed()) return {false, kSubmitField};
    return {true, nullptr};
}

ResetResult ExchangeWithPage(LinkContext &c, char const *what, std::uint8_t const *request, std::uint32_t length,
                             std::span<char> page, std::uint32_t windowMs) {
    if (LinkConnect(c) == 0) {
        TraceEvent(&c, "adapter", "%s: no connection", what);
        return ResetResult::ConnectFailed;
    }
    PauseMs(kAdapterWaitMs);
    AwaitOutcome got;
    if (length != 0 &&
        TransportOf(c).writeAll(c, request, length, kAdapterWaitMs) == static_cast<std::int32_t>(length)) {
        // Only now: until it is sent, the request may be what page holds.
        page[0] = 0;
        got = AwaitText(c, page, kEndMarkers, kEndMarkerBackStep, windowMs);
    } else {
        TraceEvent(&c, "adapter", "%s: request not sent whole", what);
    }
    LinkDisconnect(c);
    return got.seen ? ResetResult::Confirmed : ResetResult::ExchangeFailed;
}

ResetResult ReadLanPage(LinkContext &c, std::span<char> page, std::span<char> form, std::uint32_t windowMs) {
    char request[kRequestSize];
    std::uint32_t const length = ComposePageRequest(TcpPeerOf(c).address, request);
    form[0] = 0;
    ResetResult const exchanged =
        ExchangeWithPage(c, "page", reinterpret_cast<std::uint8_t const *>(request), length, page, windowMs);
    if (exchanged != ResetResult::Confirmed) return exchanged;
    LanFormCheck const check = ReadLanForm(page.data(), form);
    if (!check.ok) {
        TraceEvent(&c, "adapter", "page: not the settings form (at %s)", check.missing);
        return ResetResult::UnexpectedPage;
    }
    TraceEvent(&c, "adapter", "page: form body %s", form.data());
    return ResetResult::Confirmed;
}

}  // namespace quelto
