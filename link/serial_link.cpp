#include "link/serial_link.h"

#include <cstdio>
#include <cstring>

#include "link/held_input.h"
#include "link/reply_wait.h"
#include "link/tick_timer.h"
#include "link/transport.h"
#include "platform/os.h"
#include "trace/failure.h"
#include "trace/trace.h"

namespace quelto {

namespace {
struct BaudCode {
    char code;
    std::uint32_t rate;
    std::uint32_t turnaroundMs;
    std::uint32_t replyTimeoutMs;
};

// Turnaround is 10 ms plus a share that halves with each step up in rate;
// the reply wait is the time the terminal may take plus 2000 ms.
constexpr BaudCode kBaudCodes[] = {
    {'2', 300, 138, 12000}, {'3', 600, 74, 7000},    {'4', 1200, 42, 4500},  {'5', 2400, 26, 3250},
    {'6', 4800, 18, 2600},  {'7', 9600, 14, 2300},   {'8', 19200, 12, 2150}, {'9', 38400, 11, 2075},
    {'A', 57600, 11, 2038}, {'B', 115200, 11, 2020},
};
constexpr std::uint32_t kOtherRateTurnaroundMs = 18;
constexpr std::uint32_t kOtherRateReplyTimeoutMs = 4500;
constexpr std::uint32_t kQueueBytes = 2048;
// Room over the computed time for output to leave the port before a purge.
constexpr std::uint32_t kDrainMarginMs = 50;
// Write attempts in a row that may move nothing before SerialWriteAll gives up.
constexpr int kFruitlessWriteLimit = 4;

BaudCode const *FindRate(std::uint32_t rate) {
    for (BaudCode const &b : kBaudCodes) {
        if (b.rate == rate) return &b;
    }
    return nullptr;
}

bool PortOpen(LinkContext const &c) { return c.comHandle != nullptr && c.comHandle != os::kInvalidHandle; }

// Milliseconds that count bytes take on the wire, rounded up.
std::uint32_t ByteTimeMs(LinkContext const &c, std::uint32_t count) {
    // A rate not yet set counts as 300, which also keeps the division below from dividing by zero.
    std::uint32_t const rate = c.dcb.BaudRate != 0 ? c.dcb.BaudRate : 300;
    // Start bit, eight data bits and one stop bit. 100 bytes at 9600 with parity make 1,100,000 /
    // 9600, rounded up to 115 ms.
    std::uint32_t bits = 10;
    if (c.dcb.Parity != os::kNoParity) ++bits;
    if (c.dcb.StopBits == os::kTwoStopBits) ++bits;
    std::uint64_t const total = std::uint64_t{count} * bits * 1000u;
    return static_cast<std::uint32_t>((total + rate - 1) / rate);
}
}  // namespace

namespace {
// A code as given: the character when it is printable, else its number.
struct CodeText {
    char text[16];
};
CodeText Code(std::uint32_t code) {
    CodeText t;
    auto const c = static_cast<std::uint16_t>(code);
    if (c >= 0x20 && c < 0x7F) {
        std::snprintf(t.text, sizeof t.text, "'%c'", static_cast<char>(c));
    } else {
        std::snprintf(t.text, sizeof t.text, "%u", c);
    }
    return t;
}

std::uint16_t SetupSteps(LinkContext &c, bool numbered, std::uint32_t port, std::uint32_t baud, std::uint32_t stopBits,
                         std::uint32_t parity) {
    if (c.connected && c.tcpMode) {
        NoteFailure(c, FailedStep::SetupRefused, 0, 0, "the line is connected over TCP/IP: disconnect it first");
        return 0;
    }
    c.tcpMode = 0;
    if (Uninitialised(c)) {
        NoteFailure(c, FailedStep::SetupRefused, 0, 0, "the handle is not initialised, or is finalised");
        return 0;
    }
    std::memset(&c.dcb, 0, sizeof c.dcb);
    c.dcb.DCBlength = sizeof c.dcb;

    std::uint16_t const portCode = static_cast<std::uint16_t>(port);
    if (numbered) {
        // A number whose low 8 bits are 0 names no port.
        if (static_cast<std::uint8_t>(portCode) == 0) {
            NoteFailure(c, FailedStep::SetupRefused, 0, 0, "port number %u names no port (1 to 255)", port);
            return 0;
        }
        c.comPort = static_cast<std::uint8_t>(portCode);
    } else {
        if (portCode < '1' || portCode > '9') {
            NoteFailure(c, FailedStep::SetupRefused, 0, 0, "port code %s is none of '1' to '9'", Code(port).text);
            return 0;
        }
        c.comPort = static_cast<std::uint8_t>(portCode - '0');
    }

    std::uint16_t const baudCode = static_cast<std::uint16_t>(baud);
    BaudCode const *rate = nullptr;
    for (BaudCode const &b : kBaudCodes) {
        if (static_cast<std::uint16_t>(b.code) == baudCode) rate = &b;
    }
    if (rate == nullptr) {
        NoteFailure(c, FailedStep::SetupRefused, 0, 0, "baud code %s is none of '2' to '9', 'A' and 'B'",
                    Code(baud).text);
        return 0;
    }
    c.dcb.BaudRate = rate->rate;

    switch (static_cast<std::uint16_t>(stopBits)) {
        case '1': c.dcb.StopBits = os::kOneStopBit; break;
        case '2': c.dcb.StopBits = os::kTwoStopBits; break;
        default:
            NoteFailure(c, FailedStep::SetupRefused, 0, 0, "stop bits code %s is neither '1' nor '2'",
                        Code(stopBits).text);
            return 0;
    }
    switch (static_cast<std::uint16_t>(parity)) {
        case 'E': c.dcb.Parity = os::kEvenParity; break;
        case 'N': c.dcb.Parity = os::kNoParity; break;
        case 'O': c.dcb.Parity = os::kOddParity; break;
        case 'S': c.dcb.Parity = os::kSpaceParity; break;
        default:
            NoteFailure(c, FailedStep::SetupRefused, 0, 0, "parity code %s is none of 'E', 'N', 'O' and 'S'",
                        Code(parity).text);
            return 0;
    }

    c.dcb.flags = os::kFlagBinary | os::kFlagParity | os::kDtrControlEnable | os::kRtsControlEnable;
    c.dcb.XonLim = 2048;
    c.dcb.XoffLim = 2048;
    c.dcb.ByteSize = 8;
    c.dcb.XonChar = 0x11;
    c.dcb.XoffChar = 0x13;

    if (!PortOpen(c)) return 1;  // applied by the connect
    if (os::PortSetState(c.comHandle, c.dcb)) return 1;
    NoteFailure(c, FailedStep::PortSettings, os::LastError(), 0, "COM%u", c.comPort);
    return 0;
}

// For the trace only: a code outside printable ASCII, such as 0x07, shows as '?'.
char Printable(std::uint32_t code) {
    auto const c = static_cast<std::uint16_t>(code);
    return c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
}
}  // namespace

std::uint16_t SerialSetup(LinkContext &c, bool numbered, std::uint32_t port, std::uint32_t baud, std::uint32_t stopBits,
                          std::uint32_t parity) {
    std::uint16_t const r = SetupSteps(c, numbered, port, baud, stopBits, parity);
    if (TraceOn()) {
        char where[24];
        if (numbered) {
            std::snprintf(where, sizeof where, "port %u", static_cast<std::uint16_t>(port));
        } else {
            std::snprintf(where, sizeof where, "port code '%c'", Printable(port));
        }
        TraceEvent(&c, "link", "serial setup: %s, baud code '%c', stop bits '%c', parity '%c' -> %s: COM%u, %u bit/s",
                   where, Printable(baud), Printable(stopBits), Printable(parity), r == 1 ? "accepted" : "refused",
                   c.comPort, c.dcb.BaudRate);
    }
    return r;
}

namespace {
std::uint16_t SerialConnect(LinkContext &c) {
    if (Uninitialised(c)) return 0;
    char name[16];
    std::snprintf(name, sizeof name, "COM%d", c.comPort);
    c.exchange.replyLength = 0;
    c.modemMode = 0;
    DropHeld(c);
    c.comHandle = os::kInvalidHandle;
    os::Port const port = os::PortOpen(name);
    if (port == os::kInvalidHandle) {
        std::uint32_t const error = os::LastError();
        char described[160];
        os::PortDescribe(name, described, sizeof described);
        NoteFailure(c, FailedStep::OpenPort, error, 0, "%s", described);
        return 0;
    }
    c.comHandle = port;
    os::PortSetQueues(port, kQueueBytes, kQueueBytes);
    os::PortPurge(port, os::kPurgeAll);
    if (!os::PortSetImmediateTimeouts(port) || !os::PortSetState(port, c.dcb)) {
        NoteFailure(c, FailedStep::PortSettings, os::LastError(), 0, "%s", name);
        os::PortClose(port);
        c.comHandle = os::kInvalidHandle;
        return 0;
    }
    c.connected = 1;
    os::PortSignal(port, os::LineSignal::SetDtr);
    os::PortSignal(port, os::LineSignal::SetRts);
    return 1;
}

void SerialClose(LinkContext &c) {
    os::PortSignal(c.comHandle, os::LineSignal::ClearDtr);
    // The purge waits for queued output to leave, so it has to run while the port is still open.
    PurgeLine(c);
    os::PortClose(c.comHandle);
    c.comHandle = os::kInvalidHandle;
}

std::uint32_t SerialTurnaroundMs(LinkContext const &c) {
    BaudCode const *rate = FindRate(c.dcb.BaudRate);
    return rate != nullptr ? rate->turnaroundMs : kOtherRateTurnaroundMs;
}

bool SerialUsable(LinkContext const &) { return true; }

// The time limit is not used: SerialWriteAll stops by counting fruitless writes instead.
std::int32_t SerialWriteAllOp(LinkContext &c, std::uint8_t const *bytes, std::uint32_t count,
                              std::optional<std::uint32_t>) {
    return SerialWriteAll(c, bytes, count);
}

std::int32_t SerialReadUntil(LinkContext &c, std::uint8_t *buffer, std::uint32_t room, TickTimer &timer) {
    for (;;) {
        if (std::int32_t const got = SerialRead(c, buffer, room); got > 0) return got;
        if (timer.Remaining() == 0) return kReadTimedOut;
        SerialWaitInput(c, timer);
    }
}

}  // namespace

Transport const kSerialTransport{
    "serial",
    RequestSplit::BeforeLastByte,
    false,
    SerialConnect,
    SerialClose,
    SerialUsable,
    PurgeLine,
    SerialWriteAllOp,
    WaitOutputDrained,
    SerialReadUntil,
    SerialTurnaroundMs,
    SerialReplyWaitMs,
    SerialDefaultReplyWaitMs,
    SerialSetReplyWait,
    SerialInputQueued,
    UnreadInput,
};

std::uint32_t RateReplyWaitMs(LinkContext const &c) {
    BaudCode const *rate = FindRate(c.dcb.BaudRate);
    return rate != nullptr ? rate->replyTimeoutMs : kOtherRateReplyTimeoutMs;
}

std::int32_t SerialWrite(LinkContext &c, std::uint8_t const *bytes, std::uint32_t count) {
    if (!PortOpen(c)) return 0;
    return os::PortWrite(c.comHandle, c.writeOverlapped, bytes, count);
}

namespace {
std::uint32_t DriverQueued(LinkContext &c) {
    std::uint32_t waiting = 0;
    if (!PortOpen(c) || !os::PortQueues(c.comHandle, &waiting, nullptr)) return 0;
    return waiting;
}
}  // namespace

std::uint32_t SerialInputQueued(LinkContext &c) { return DriverQueued(c) + (Held(c) ? 1u : 0u); }

std::int32_t SerialRead(LinkContext &c, std::uint8_t *buffer, std::uint32_t room) {
    if (room == 0) return 0;
    std::uint32_t const held = TakeHeld(c, buffer);
    buffer += held;
    room -= held;
    std::uint32_t const waiting = room != 0 ? DriverQueued(c) : 0;
    std::uint32_t const count = waiting < room ? waiting : room;
    if (count == 0) return static_cast<std::int32_t>(held);
    return static_cast<std::int32_t>(held) + os::PortRead(c.comHandle, c.readOverlapped, buffer, count);
}

std::int32_t SerialWriteAll(LinkContext &c, std::uint8_t const *bytes, std::uint32_t count) {
    std::uint32_t total = 0;
    int fruitless = 0;
    // Progress resets the count, so a slow port is given time, while one that is closed or takes
    // nothing ends the loop after four tries.
    while (total < count && fruitless < kFruitlessWriteLimit) {
        std::int32_t const written = SerialWrite(c, bytes + total, count - total);
        if (written > 0) {
            total += static_cast<std::uint32_t>(written);
            fruitless = 0;
        } else {
            ++fruitless;
        }
    }
    return static_cast<std::int32_t>(total);
}

bool SerialWaitInput(LinkContext &c, TickTimer &timer) {
    if (Held(c)) return true;
    os::InputWait const r =
        PortOpen(c) ? os::PortWaitInput(c.comHandle, c.readOverlapped, timer.Remaining()) : os::InputWait::Gone;
    // Nothing can arrive on a closed port or a vanished device: wait out what
    // is left of the time, without spinning.
    if (r == os::InputWait::Gone) PauseMs(timer.Remaining());
    return r == os::InputWait::Ready;
}

bool WaitOutputDrained(LinkContext &c, std::uint32_t limitMs) {
    TickTimer timer(limitMs);
    for (;;) {
        std::uint32_t queued = 0;
        // A closed port or a failed query counts as drained, since there is no queue left to
        // watch.
        if (!PortOpen(c) || !os::PortQueues(c.comHandle, nullptr, &queued) || queued == 0) return true;
        std::uint32_t const left = timer.Remaining();
        if (left == 0) return false;
        // Sleep about as long as the queued bytes take to leave.
        std::uint32_t pause = ByteTimeMs(c, queued);
        if (pause < 1) pause = 1;
        os::SleepMs(pause < left ? pause : left);
    }
}

void PurgeLine(LinkContext &c) {
    DropHeld(c);
    if (!PortOpen(c)) return;
    std::uint32_t queued = 0;
    if (os::PortQueues(c.comHandle, nullptr, &queued) && queued > 0) {
        WaitOutputDrained(c, ByteTimeMs(c, queued) + kDrainMarginMs);
    }
    if (TraceOn()) {
        std::uint32_t input = 0;
        os::PortQueues(c.comHandle, &input, nullptr);
        TraceEvent(&c, "link", "purge: %u input bytes discarded, %u output bytes waited out", input, queued);
    }
    os::PortPurge(c.comHandle, os::kPurgeAll);
}

}  // namespace quelto
