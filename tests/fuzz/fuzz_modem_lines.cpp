// The modem line reader and the result matcher, fed whatever a modem may
// send, in pieces: a line never runs past the caller's buffer, stays
// terminated inside it, holds no line end, and its result is the word it
// begins with.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "link/transport.h"
#include "modem/modem_io.h"
#include "platform/os.h"
#include "tests/fuzz/fuzz_link.h"
#include "tests/unit/handle.h"

using namespace quelto;
using fuzz::Guarded;
using fuzz::Require;

namespace {
// The modem's output: what has arrived so far, and what is still to come,
// which arrives a piece at a time while the reader pauses.
std::span<std::uint8_t const> arrived;
std::span<std::uint8_t const> coming;
std::span<std::uint8_t const> cuts;
std::size_t cut = 0;
int held = -1;

void Arrive() {
    if (coming.empty()) return;
    std::size_t n = cuts.empty() ? coming.size() : cuts[cut++ % cuts.size()] % 16 + 1u;
    if (n > coming.size()) n = coming.size();
    arrived = {coming.data() - arrived.size(), arrived.size() + n};
    coming = coming.subspan(n);
}

// The modem on the handle's line; each pause of the reader brings a piece.
Transport FuzzModem() {
    Transport t = kSerialTransport;
    t.name = "fuzz modem";
    t.clearInput = [](LinkContext &) {
        arrived = {};
        held = -1;
    };
    t.writeAll = [](LinkContext &, std::uint8_t const *, std::uint32_t count, std::optional<std::uint32_t>) {
        return static_cast<std::int32_t>(count);
    };
    t.outputDrained = [](LinkContext &, std::uint32_t) { return true; };
    t.readUntil = [](LinkContext &, std::uint8_t *buffer, std::uint32_t room, TickTimer &) -> std::int32_t {
        if (room == 0) return 0;
        if (held >= 0) {
            buffer[0] = static_cast<std::uint8_t>(held);
            held = -1;
            return 1;
        }
        if (arrived.empty()) return kReadTimedOut;
        buffer[0] = arrived[0];
        arrived = arrived.subspan(1);
        return 1;
    };
    t.inputQueued = [](LinkContext &) { return static_cast<std::uint32_t>(arrived.size() + (held >= 0 ? 1 : 0)); };
    t.unread = [](LinkContext &, std::uint8_t byte) { held = byte; };
    return t;
}
Transport fuzzModem;

ModemResult Expected(std::string const &line) {
    static char const *const words[] = {"OK",           "CONNECT", "RING",      "NO CARRIER", "ERROR",
                                        "NO DIAL TONE", "BUSY",    "NO ANSWER", "CARRIER"};
    std::string upper;
    for (char const ch : line.substr(0, kResultWordRoom))
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    for (std::size_t i = 0; i < 9; ++i) {
        if (upper.rfind(words[i], 0) == 0) return static_cast<ModemResult>(i + 1);
    }
    return kModemNone;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    ProcessAttach();
    fuzzModem = FuzzModem();
    os::UseVirtualClockForTests(true);
    os::ObserveSleepsForTests([](std::uint32_t ms) {
        if (ms > 0) Arrive();
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const *data, std::size_t size) {
    if (size < 3) return 0;
    std::uint32_t const bufferSize = data[0] % 40 + 1u;  // 1 to 40, the sizes that matter
    std::size_t const cutCount = data[1] % 8;
    if (size < 3 + cutCount) return 0;
    cuts = {data + 2, cutCount};
    std::size_t const first = data[2 + cutCount] % 32;  // what has arrived when the reading begins
    std::span<std::uint8_t const> const output{data + 3 + cutCount, size - 3 - cutCount};
    arrived = output.first(first < output.size() ? first : output.size());
    coming = output.subspan(arrived.size());
    cut = 0;
    held = -1;
    TestHandle const h;
    SetTestTransport(h.c(), &fuzzModem, nullptr);
    // Read lines until the modem has said all and gone quiet.
    for (int lines = 0; lines < 64; ++lines) {
        Guarded line(bufferSize);
        std::memset(line.data, 0x5A, bufferSize);
        ModemResult const r = ModemEcho(h.c(), reinterpret_cast<char *>(line.data), bufferSize);
        auto const *text = static_cast<std::uint8_t const *>(std::memchr(line.data, 0, bufferSize));
        Require(text != nullptr, "the line is terminated inside its buffer");
        std::string const got(reinterpret_cast<char const *>(line.data));
        Require(got.find_first_of("\r\n") == std::string::npos, "a line holds no line end");
        Require(r <= kModemCarrier, "the result is a result word's code");
        Require(got.size() < bufferSize, "the line fits its buffer");
        // The matcher sees what was read, so a line cut short by a small buffer
        // is judged by what it holds.
        if (bufferSize >= kResultWordRoom + 1)
            Require(r == Expected(got), "the result is the word the line begins with");
        if (got.empty() && r == kModemNone && arrived.empty() && coming.empty() && held < 0) break;
    }
    return 0;
}
