// Posting the LAN settings form back to the adapter, which makes it save
// them and restart.
#pragma once

#include <cstdint>
#include <span>

#include "adapter/reset_result.h"
#include "records/link_context.h"

namespace quelto {

// The POST request with the form body; its length, or 0 when it does not fit.
std::uint32_t ComposeSubmission(std::uint32_t networkOrderAddress, char const *body, std::span<char> out);

// The reply says that the settings were saved and then that the adapter restarts.
bool ConfirmsRestart(char const *reply);

// Posts the body that ReadLanPage built (in form), collecting the reply in
// page. Confirmed, ConnectFailed, ExchangeFailed (request not sent whole, or
// no end of the document) or UnexpectedPage (no confirmation).
ResetResult SubmitLanPage(LinkContext &c, std::span<char> page, std::span<char const> form, std::uint32_t windowMs);

}  // namespace quelto
