// Every call that hands reply data to the caller, answered by whatever the
// input holds: nothing is written past the caller's area, lengths keep their
// limits, and the result is one the call documents. A list reading goes on
// across inputs with one context, as a host's would.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "commands/commands.h"
#include "link/raw_io.h"
#include "platform/os.h"
#include "protocol/status.h"
#include "tests/fuzz/fuzz_link.h"

using namespace quelto;
using fuzz::FuzzLink;
using fuzz::Guarded;
using fuzz::Require;

namespace {
// Runs one reply-handling call per input against a link fed from that input, and checks what it
// returns and writes. Three header bytes choose the call, the number of cuts and the transport;
// the cuts and the reply bytes follow. The handle is made once in the initializer and set up again
// for each input, and the link is fed before the call starts. Each case gives the call a guarded
// area of a chosen size, then tests the status and, in several cases, the length.
QueltoHandle handle = nullptr;
// Starts zeroed, so FindNext may run on it before any FindFirst has filled it; afterwards each
// input takes it as the last one left it.
FindContext find{};

bool OneOf(StatusCode s, std::initializer_list<StatusCode> allowed) {
    for (StatusCode a : allowed) {
        if (s == a) return true;
    }
    return false;
}

// The failures every exchange may end with.
constexpr auto kExchangeFailures = {kBadReply, kNoReply, kSocketFailure};

void RequireResult(StatusCode s, std::initializer_list<StatusCode> allowed, char const *what) {
    Require(OneOf(s, allowed) || OneOf(s, kExchangeFailures), what);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    ProcessAttach();
    os::UseVirtualClockForTests(true);
    handle = Quelto_Create();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const *data, std::size_t size) {
    if (size < 3) return 0;
    LinkContext &c = *Context(handle);
    std::uint8_t const which = data[0];
    std::uint8_t const cutCount = data[1] % 8;
    bool const tcp = (data[2] & 1) != 0;
    std::size_t const skip = 3 + cutCount;
    // Without this test size - skip would wrap round. With data[1] = 10 there are 2 cuts and skip
    // is 5, so five bytes are the least, and they give an empty reply.
    if (size < skip) return 0;
    std::span<std::uint8_t const> const cuts{data + 3, cutCount};
    std::span<std::uint8_t const> const reply{data + skip, size - skip};
    if (tcp) {
        Quelto_TcpIpEx(handle, "127.0.0.1", "1", "100");
    } else {
        Quelto_Setup(handle, '1', '7', '1', 'N');
    }
    FuzzLink link(c, tcp);
    link.Feed(reply, cuts);
    std::uint8_t length = 0;
    // Of the 14 values, 12 and 13 both reach the default, which gives FindNext twice the share of
    // FindFirst.
    switch (which % 14) {
        case 0: {
            Guarded area(252);
            StatusCode const s = Poll(c, 1, area.data, &length);
            RequireResult(s, {kReplyReceived, kNothingToSend}, "poll");
            Require(length <= 252 && (s == kReplyReceived || length == 0), "poll's length");
            break;
        }
        case 1: {
            Guarded area(255);
            // Area and length work both ways: they carry the one-byte request in and the reply
            // out.
            area.data[0] = 'v';
            length = 1;
            StatusCode const s = DebugFrame(c, 1, area.data, &length);
            RequireResult(s, {kReplyReceived, kAcknowledged, kRefused}, "debug frame");
            Require(s == kReplyReceived || length == 0, "debug frame's length");
            break;
        }
        case 2: {
            Guarded area(250);
            area.data[0] = '?';
            length = 1;
            StatusCode const s = Esc9(c, 1, area.data, &length);
            RequireResult(s, {kReplyReceived}, "ESC 9");
            Require(length <= 250, "ESC 9's length");
            break;
        }
        case 3:
        case 4:
        case 5: {
            Guarded area(255);
            StatusCode (*const call[])(LinkContext &, std::uint32_t, std::uint8_t *, std::uint8_t *) = {EscD, EscR,
                                                                                                        EscI};
            // Values 3, 4 and 5 index EscD, EscR and EscI: data[0] = 18 gives 18 % 14 = 4, entry
            // 1, EscR.
            StatusCode const s = call[which % 14 - 3](c, 1, area.data, &length);
            RequireResult(s, {kReplyReceived, kSpecialI}, "ESC D, R or I");
            Require(s == kReplyReceived || length == 0, "their length");
            break;
        }
        case 6: {
            Guarded area(255);
            // 0 to 250 bytes, so the fill stays inside the 255-byte area; an input of 300 bytes
            // sends 49.
            length = static_cast<std::uint8_t>(size % 251);
            std::memset(area.data, 0x41, length);
            StatusCode const s = EscJ(c, 1, area.data, &length);
            RequireResult(s, {kFlag0, kFlag1, kFlag2}, "ESC J");
            break;
        }
        case 7: {
            Guarded area(12);
            StatusCode const s = EscG(c, 1, area.data, &length);
            RequireResult(s, {kReplyReceived}, "ESC G");
            Require(s != kReplyReceived || length == 6 || length == 9 || length == 12, "ESC G brings 6, 9 or 12");
            break;
        }
        case 8: {
            // Bit 0 has already chosen the transport, so the upper seven bits give a count of 0 to
            // 127, and the area has exactly that size.
            std::uint32_t const count = data[2] >> 1;
            Guarded area(count);
            StatusCode const s = EscT(c, 1, area.data, count, 0);
            RequireResult(s, {kReplyReceived}, "ESC T read");
            break;
        }
        case 9: {
            Guarded area(250);
            c.exchange.lastCommand = 'U';  // an upload is open
            StatusCode const s = EscY(c, 1, area.data, &length);
            RequireResult(s, {kReplyReceived, kEndOfUpload}, "ESC Y upload");
            Require(length <= 250 && (s == kReplyReceived || length == 0), "ESC Y's length");
            break;
        }
        case 10: {
            Guarded text(255);
            StatusCode const s = GetVersion(c, 1, reinterpret_cast<char *>(text.data), &length);
            RequireResult(s, {kReplyReceived}, "version");
            // Checked first, since strlen would run past the area without a terminator. It must
            // hold after failed exchanges too, as the status is not consulted here.
            Require(std::memchr(text.data, 0, 255) != nullptr, "the version text is terminated inside its area");
            Require(length == std::strlen(reinterpret_cast<char *>(text.data)), "its length is the text's");
            break;
        }
        case 11: {
            Guarded item(255);
            StatusCode const s = FindFirst(c, 1, find, item.data, &length);
            RequireResult(s, {kReplyReceived}, "first item");
            Require(find.size <= 255 && find.position <= find.size, "the context's position and size");
            break;
        }
        default: {
            Guarded item(255);
            // Bit 1 varies the second argument, so a list started with 1 may be continued with 2.
            StatusCode const s = FindNext(c, (data[2] & 2) != 0 ? 2 : 1, find, item.data, &length);
            RequireResult(s, {kReplyReceived}, "next item");
            // Must hold after a failure as well, because the next input reads on from this
            // context.
            Require(find.size <= 255 && find.position <= find.size, "the context's position and size");
            break;
        }
    }
    return 0;
}
