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

// What a result means, in words; null for a value that is none.
constexpr char const *ResetResultMeaning(std::uint32_t result) {
    switch (result) {
        case QUELTO_RESET_CONFIRMED: return "the adapter confirmed its restart";
        case QUELTO_RESET_NO_RESOURCES: return "no memory for the private handle or a buffer";
        case QUELTO_RESET_BAD_SETTINGS: return "host, port or time-out refused (or no socket library)";
        case QUELTO_RESET_BAD_PORT: return "the port is neither 23 nor 80: nothing was sent";
        case QUELTO_RESET_CONNECT_FAILED: return "no connection to the adapter";
        case QUELTO_RESET_EXCHANGE_FAILED: return "the exchange broke off, or the awaited text did not come in time";
        case QUELTO_RESET_UNEXPECTED_PAGE: return "not the expected settings page, or the submission was not confirmed";
        default: return nullptr;
    }
}

}  // namespace quelto
