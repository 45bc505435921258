// The result of the adapter reset and of each of its procedures.
#pragma once

#include <cstdint>

#include "include/quelto.h"

namespace quelto {

enum class ResetResult : std::uint16_t {
    Confirmed = QUELTO_RESET_CONFIRMED,             // the adapter announced its restart
    NoResources = QUELTO_RESET_NO_RESOURCES,        // no handle, or no buffer
    BadSettings = QUELTO_RESET_BAD_SETTINGS,        // host, port or time-out text refused
    BadPort = QUELTO_RESET_BAD_PORT,                // neither 23 nor 80; nothing sent
    ConnectFailed = QUELTO_RESET_CONNECT_FAILED,    // no connection
    ExchangeFailed = QUELTO_RESET_EXCHANGE_FAILED,  // broken off, or the awaited text never came
    UnexpectedPage = QUELTO_RESET_UNEXPECTED_PAGE,  // not the settings form, or no confirmation
};

}  // namespace quelto
