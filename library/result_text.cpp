// The meaning of a result in words, for every family of results the calls give.
#include <cstdio>

#include "adapter/reset_result.h"
#include "include/quelto.h"
#include "library/shield.h"
#include "modem/modem_io.h"
#include "protocol/status.h"
#include "transfer/transfer_job.h"

namespace quelto {
namespace {

struct Family {
    // Gives null for a code it does not know, which makes the caller fall back on unknown.
    char const *(*meaning)(std::uint32_t code);
    char const *unknown;  // printf format for a code of none
};

// The position is the caller's family number less one: 1 is exchange status, 4 is adapter reset. A
// new family goes at the end, or the existing numbers change their meaning.
constexpr Family kFamilies[] = {
    {[](std::uint32_t code) { return StatusMeaning(code); }, "unknown exchange status 0x%02x"},
    {[](std::uint32_t code) { return TransferStateMeaning(code); }, "unknown transfer state 0x%02x"},
    {ModemResultMeaning, "unknown modem result %u"},
    {[](std::uint32_t code) { return ResetResultMeaning(code); }, "unknown adapter reset result %u"},
};

}  // namespace
}  // namespace quelto

using namespace quelto;

extern "C" {

uint32_t QUELTO_CALL Quelto_ResultText(uint32_t family, uint32_t code, char *text, uint32_t size) {
    return Shielded("Quelto_ResultText", nullptr, uint32_t{0}, [&]() -> uint32_t {
        if (text == nullptr) size = 0;
        // Family 0 or 5 ends here with an empty text and 0.
        if (family < 1 || family > sizeof kFamilies / sizeof kFamilies[0]) {
            if (size != 0) text[0] = 0;
            return 0;
        }
        Family const &f = kFamilies[family - 1];
        char unknown[48];
        char const *meaning = f.meaning(code);
        if (meaning == nullptr) {
            std::snprintf(unknown, sizeof unknown, f.unknown, code);
            meaning = unknown;
        }
        // Returns the full length even when the text is cut: a meaning of 20 characters with size
        // 8 writes 7 and a terminator, and returns 20. With size 0 nothing is written, so a null
        // text is allowed.
        int const length = std::snprintf(text, size, "%s", meaning);
        return length > 0 ? static_cast<std::uint32_t>(length) : 0;
    });
}

}  // extern "C"
