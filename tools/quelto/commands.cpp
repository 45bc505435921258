// The subcommands. Each one checks its arguments first and hands back an
// action, so that a wrong command line never reaches the line.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <thread>

#include "tool.h"

namespace quelto_tool {
namespace {
// The most any call takes or gives: its lengths are one byte.
constexpr std::size_t kMaxData = 255;
// The limit for raw send and recv, which pass their counts as wider integers and are not bound by
// the one-byte lengths of the protocol calls.
constexpr std::uint32_t kMaxCount = 0xFFFF;

std::uint32_t Address(std::string const &text) { return ParseNumber(text, kAddress, "ADDR"); }

// Keeps the data within what a one-byte length can hold, which the casts to uint8_t in PrepareDbg
// and PrepareEsc rely on: 255 survives the cast, while 256 would become 0.
Bytes ProtocolData(std::string const &text) {
    Bytes data = ParseData(text);
    if (data.size() > kMaxData) {
        throw UsageError("DATA is " + std::to_string(data.size()) + " bytes; a request carries at most " +
                         std::to_string(kMaxData));
    }
    return data;
}

// Writes the text as it is, not as a format, so a '%' in a terminal's data is harmless.
void Say(std::string const &text) { std::fputs(text.c_str(), stdout); }

// Prints an answer, or reports a failed exchange.
int Outcome(QueltoHandle h, std::string const &what, unsigned status) {
    if (!IsAnswer(status)) return ExchangeFailed(h, what, status);
    Say(what + ": " + StatusText(status) + "\n");
    return kExitOk;
}

void SayData(std::string const &title, const std::uint8_t *data, std::size_t count) {
    Say(title + " (" + std::to_string(count) + (count == 1 ? " byte):\n" : " bytes):\n") + HexDump(data, count));
}

// ---- line control, raw I/O, version and lists.
Action PreparePoll(Args args, StepOptions const &options) {
    std::uint32_t const address = Address(args[0]);
    bool const ack = options.ack;
    return [=](QueltoHandle h) {
        std::array<std::uint8_t, 256> data{};
        std::uint8_t length = 0;
        unsigned const status = StatusOf(Quelto_POLL(h, address, data.data(), &length));
        if (status != QUELTO_REPLY_RECEIVED) return Outcome(h, "poll", status);
        SayData("data", data.data(), length);
        if (ack) {
            Quelto_ACK(h, address);
            Say("acknowledged with ACK\n");
        } else {
            Say("not acknowledged: the terminal offers it again\n");
        }
        return int{kExitOk};
    };
}

Action PrepareBell(Args args, StepOptions const &) {
    std::uint32_t const address = Address(args[0]);
    return [=](QueltoHandle h) { return Outcome(h, "bell", StatusOf(Quelto_BELL(h, address))); };
}

// Shared by ack and nak, with the library function as a template argument. That function returns
// nothing, so the step has no failure to report and succeeds in every case. The name is captured
// as a bare pointer and must outlive the action, as the string literals passed below do.
template <void(QUELTO_CALL *Send)(QueltoHandle, std::uint32_t)>
Action PrepareLone(Args args, char const *name) {
    // Without an argument 0 is passed on; the byte on the line carries no address.
    std::uint32_t const address = args.empty() ? 0 : Address(args[0]);
    return [=](QueltoHandle h) {
        Send(h, address);
        Say(std::string(name) + " sent\n");
        return int{kExitOk};
    };
}
Action PrepareAck(Args args, StepOptions const &) { return PrepareLone<Quelto_ACK>(args, "ACK"); }
Action PrepareNak(Args args, StepOptions const &) { return PrepareLone<Quelto_NAK>(args, "NAK"); }

Action PrepareSend(Args args, StepOptions const &options) {
    Bytes const data = ParseData(args[0]);
    if (data.size() > kMaxCount) throw UsageError("send takes at most 65535 bytes");
    std::uint32_t const limit = options.limitMs;
    return [=](QueltoHandle h) {
        auto const count = static_cast<std::uint32_t>(data.size());
        unsigned const sent = Quelto_Send(h, data.data(), count, limit);
        std::string const report = "wrote " + std::to_string(sent) + " of " + std::to_string(count) + " bytes";
        if (sent != count) {
            std::string const why = StepFailure(h);
            return Failed("send", report + " within " + std::to_string(limit) + " ms" + (why.empty() ? "" : ": " + why),
                          true);
        }
        Say(report + "\n");
        return int{kExitOk};
    };
}

Action PrepareRecv(Args args, StepOptions const &options) {
    std::uint32_t const count = ParseNumber(args[0], kRawCount, "COUNT");
    std::uint32_t const limit = options.limitMs;
    return [=](QueltoHandle h) {
        Bytes buffer(std::max<std::uint32_t>(count, 1));
        unsigned const got = Quelto_Recv(h, buffer.data(), count, limit);
        SayData("received", buffer.data(), got);
        if (got != count) {
            std::string const why = StepFailure(h);
            return Failed("recv",
                          "only " + std::to_string(got) + " of " + std::to_string(count) + " bytes arrived within " +
                              std::to_string(limit) + " ms" + (why.empty() ? "" : ": " + why),
                          true);
        }
        return int{kExitOk};
    };
}

Action PrepareDbg(Args args, StepOptions const &) {
    std::uint32_t const address = Address(args[0]);
    Bytes const body = ProtocolData(args[1]);
    return [=](QueltoHandle h) {
        std::array<std::uint8_t, 256> buffer{};
        std::copy(body.begin(), body.end(), buffer.begin());
        auto length = static_cast<std::uint8_t>(body.size());
        unsigned const status = StatusOf(Quelto_DBG(h, address, buffer.data(), &length));
        int const code = Outcome(h, "dbg", status);
        if (status == QUELTO_REPLY_RECEIVED) SayData("reply body", buffer.data(), length);
        return code;
    };
}

Action PrepareVersion(Args args, StepOptions const &) {
    std::uint32_t const address = Address(args[0]);
    return [=](QueltoHandle h) {
        std::array<char, 256> text{};
        std::uint8_t length = 0;
        unsigned const status = StatusOf(Quelto_GetVersion(h, address, text.data(), &length));
        if (status != QUELTO_REPLY_RECEIVED) return Outcome(h, "version", status);
        Say("version: " + Quoted(reinterpret_cast<std::uint8_t const *>(text.data()), length) + "\n");
        return int{kExitOk};
    };
}

Action PrepareList(Args args, StepOptions const &) {
    std::uint32_t const address = Address(args[0]);
    return [=](QueltoHandle h) {
        FindContext find{};
        std::array<std::uint8_t, 256> item{};
        std::uint8_t length = 0;
        unsigned status = StatusOf(Quelto_FindFirst(h, address, &find, item.data(), &length));
        // An empty item and the end both come back with length 0; only the
        // context tells them apart: the end is an exhausted last chunk.
        bool const empty = find.size == 0 && find.moreChunks == 0;
        if (status == QUELTO_REPLY_RECEIVED && empty) {
            Say("the list of terminal " + std::to_string(address) + " is empty\n");
            return int{kExitOk};
        }
        if (status == QUELTO_REPLY_RECEIVED) Say(Quoted(item.data(), length) + "\n");
        while (status == QUELTO_REPLY_RECEIVED && !(find.position >= find.size && find.moreChunks == 0)) {
            status = StatusOf(Quelto_FindNext(h, address, &find, item.data(), &length));
            if (status == QUELTO_REPLY_RECEIVED) Say(Quoted(item.data(), length) + "\n");
        }
        return status == QUELTO_REPLY_RECEIVED ? int{kExitOk} : ExchangeFailed(h, "list", status);
    };
}

// ---- finding the terminals on a line.
// A silent address costs the whole reply wait, so the scan waits only as
// long as an answer to the bell can take: the time a terminal may take to
// begin it, and the bytes on the wire at the line's rate with room to spare.
constexpr std::uint32_t kScanStartMs = 200;
constexpr std::uint32_t kBellReplyBytes = 16;      // the bell's answer is 2
constexpr std::uint32_t kVersionReplyBytes = 272;  // a version text of 255, escaped in part, and its frame
// Over TCP the adapter's serial rate is not known, but each receive waits
// afresh: room for the first piece of any answer, and for the network.
constexpr std::uint32_t kScanTcpMs = 500;

struct ScanWait {
    std::uint32_t bellMs;
    std::uint32_t versionMs;
    std::string how;
};

ScanWait ChooseScanWait(StepOptions const &o) {
    LineFacts const &line = o.line;
    if (o.replyTimeoutMs != 0) return {o.replyTimeoutMs, o.replyTimeoutMs, "--reply-timeout"};
    if (line.delayMs && *line.delayMs != 0) return {*line.delayMs, *line.delayMs, "--delay"};
    if (line.tcp) {
        if (line.timeoutGiven) return {line.timeoutMs, line.timeoutMs, "the adapter's wait, --timeout"};
        return {kScanTcpMs, kScanTcpMs, "the adapter's serial rate is not known"};
    }
    unsigned const bits = 1 + 8 + (line.parity != 'N' ? 1u : 0u) + (line.stop == '2' ? 2u : 1u);
    auto wire = [&](std::uint32_t bytes) { return (bytes * bits * 1000 + line.baud - 1) / line.baud; };
    return {kScanStartMs + wire(kBellReplyBytes), kScanStartMs + wire(kVersionReplyBytes),
            std::to_string(kScanStartMs) + " ms for a terminal to begin, " + std::to_string(wire(kBellReplyBytes)) +
                " ms for " + std::to_string(kBellReplyBytes) + " bytes at " + std::to_string(line.baud) + " bit/s"};
}

Action PrepareScan(Args args, StepOptions const &options) {
    std::uint32_t const first = args.size() > 0 ? ParseNumber(args[0], kAddress, "FIRST") : 1;
    std::uint32_t const last = args.size() > 1 ? ParseNumber(args[1], kAddress, "LAST") : 32;
    if (last < first) throw UsageError("scan FIRST LAST: LAST is below FIRST");
    ScanWait const wait = ChooseScanWait(options);
    std::uint32_t const lineWait = options.line.delayMs.value_or(0);
    return [=](QueltoHandle h) {
        bool const progress = OutputIsTerminal();
        auto clear = [&] {
            if (progress) std::fputs("\r                                                  \r", stdout);
        };
        Say("scanning " + std::to_string(first) + " to " + std::to_string(last) + ", " + std::to_string(wait.bellMs) +
            " ms at each address (" + wait.how + ")\n");
        std::fflush(stdout);
        unsigned found = 0;
        Quelto_Delay(h, wait.bellMs);
        for (std::uint32_t a = first; a <= last; ++a) {
            if (progress) {
                std::printf("\rscanning address %u (%u to %u), %u found ", a, first, last, found);
                std::fflush(stdout);
            }
            if (StatusOf(Quelto_BELL(h, a)) != QUELTO_REPLY_RECEIVED) continue;
            ++found;
            // A version text is a longer answer.
            Quelto_Delay(h, wait.versionMs);
            std::array<char, 256> text{};
            std::uint8_t length = 0;
            unsigned const status = StatusOf(Quelto_GetVersion(h, a, text.data(), &length));
            Quelto_Delay(h, wait.bellMs);
            std::string const what = status == QUELTO_REPLY_RECEIVED
                                         ? Quoted(reinterpret_cast<std::uint8_t const *>(text.data()), length)
                                         : "(no version: " + StatusText(status) + ")";
            clear();
            Say("terminal " + std::to_string(a) + ": " + what + "\n");
            std::fflush(stdout);
        }
        Quelto_Delay(h, lineWait);
        clear();
        std::string const range = std::to_string(first) + " to " + std::to_string(last);
        Say(std::to_string(found) + (found == 1 ? " terminal" : " terminals") + " answered at " + range + "\n");
        std::fflush(stdout);
        if (found > 0) return int{kExitOk};
        return Failed("scan",
                      "no terminal answered the bell within " + std::to_string(wait.bellMs) + " ms at " + range +
                          "; are the rate and parity the terminals' own?",
                      true);
    };
}

Action PreparePorts(Args, StepOptions const &) {
    // Leaves the handle unused: the command is marked kOwnConnection, so Run passes null.
    return [](QueltoHandle) { return ListPorts(); };
}

// ---- the adapter reset: on a connection of its own.
Action PrepareResetAdapter(Args args, StepOptions const &options) {
    std::string const host = args[0];
    std::string const port = std::to_string(options.port);
    std::string const timeout = std::to_string(options.timeoutMs);
    std::uint32_t const timeoutMs = options.timeoutMs;
    return [=](QueltoHandle) {
        unsigned const result = Quelto_ResetKS090(host.c_str(), port.c_str(), timeout.c_str()) & 0xFFFFu;
        std::string words = ResultWords(QUELTO_RESULT_RESET, result) + " (" + std::to_string(result) + ")";
        if (result == QUELTO_RESET_CONFIRMED) {
            Say("reset-adapter: " + words + "\n");
            return int{kExitOk};
        }
        // The call keeps no record of why: for a host or connection the tool tries itself.
        if (result == QUELTO_RESET_BAD_SETTINGS || result == QUELTO_RESET_CONNECT_FAILED) {
            std::string const why =
                WhyUnreachable(host, result == QUELTO_RESET_CONNECT_FAILED ? port : std::string(), timeoutMs);
            if (!why.empty()) words += ": " + why;
        }
        bool const traced = result == QUELTO_RESET_EXCHANGE_FAILED || result == QUELTO_RESET_UNEXPECTED_PAGE;
        return Failed("reset-adapter", words, traced);
    };
}

// ---- escape commands, by letter.
// How a letter's call carries its arguments.
enum class Form {
    kNone,       // no data
    kData,       // data in
    kValue,      // one value byte
    kDataReply,  // data in, reply data back in the same area
    kReply,      // reply data
    kBlock,      // exactly 14 bytes
    kTransfer,   // T: --read COUNT, or data to write
    kBlockY,     // Y: a download block in, or with no data an upload block out
};

struct EscIo {
    // With 256 bytes it holds any data or reply counted by a one-byte length; PrepareEsc enlarges
    // it for longer T reads.
    Bytes area = Bytes(256);
    std::uint32_t count = 0;  // data in, or the bytes wanted for a T read
    std::uint8_t length = 0;  // the one-byte in-and-out length
    std::uint32_t value = 0;
    bool read = false;
};

using EscCall = std::uint16_t (*)(QueltoHandle, std::uint32_t, EscIo &);

// One row for each letter: the form tells PrepareEsc which arguments to demand or refuse, and the
// call picks the fields of EscIo that the library function takes. The lambdas capture nothing and
// so convert to plain function pointers, which lets the table be constexpr.
struct Escape {
    char letter;
    Form form;
    EscCall call;
};

// clang-format off
constexpr Escape kEscapes[] = {
    {'0', Form::kData, [](QueltoHandle h, std::uint32_t a, EscIo &io) { return Quelto_ESC_0(h, a, io.area.data(), io.count); }},
    {'5', Form::kValue, [](QueltoHandle h, std::uint32_t a, EscIo &io) { return Quelto_ESC_5(h, a, io.value); }},
    {'9', Form::kDataReply, [](QueltoHandle h, std::uint32_t a, EscIo &io) { return Quelto_ESC_9(h, a, io.area.data(), &io.length); }},
    {'A', Form::kNone, [](QueltoHandle h, std::uint32_t a, EscIo &) { return Quelto_ESC_A(h, a); }},
    {'B', Form::kData, [](QueltoHandle h, std::uint32_t a, EscIo &io) { return Quelto_ESC_B(h, a, io.area.data(), io.count); }},
    {'C', Form::kData, [](QueltoHandle h, std::uint32_t a, EscIo &io) { return Quelto_ESC_C(h, a, io.area.data(), io.count); }},
    {'D', Form::kReply, [](QueltoHandle h, std::uint32_t a, EscIo &io) { return Quelto_ESC_D(h, a, io.area.data(), &io.length); }},
    {'E', Form::kData, [](QueltoHandle h, std::uint32_t a, EscIo &io) { return Quelto_ESC_E(h, a, io.area.data(), io.count); }},
    {'G', Form::kReply, [](QueltoHandle h, std::uint32_t a, EscIo &io) { return Quelto_ESC_G(h, a, io.area.data(), &io.length); }},
    {'H', Form::kNone, [](QueltoHandle h, std::uint32_t a, EscIo &) { return Quelto_ESC_H(h, a); }},
    {'I', Form::kReply, [](QueltoHandle h, std::uint32_t a, EscIo &io) { return Quelto_ESC_I(h, a, io.area.data(), &io.length); }},
    {'J', Form::kDataReply, [](QueltoHandle h, std::uint32_t a, EscIo &io) { return Quelto_ESC_J(h, a, io.area.data(), &io.length); }},
    {'K', Form::kValue, [](QueltoHandle h, std::uint32_t a, EscIo &io) { return Quelto_ESC_K(h, a, io.value); }},
    {'L', Form::kData, [](QueltoHandle h, std::uint32_t a, EscIo &io) { return Quelto_ESC_L(h, a, io.area.data(), io.count); }},
    {'M', Form::kBlock, [](QueltoHandle h, std::uint32_t a, EscIo &io) { return Quelto_ESC_M(h, a, io.area.data()); }},
    {'N', Form::kValue, [](QueltoHandle h, std::uint32_t a, EscIo &io) { return Quelto_ESC_N(h, a, io.value); }},
    {'O', Form::kData, [](QueltoHandle h, std::uint32_t a, EscIo &io) { return Quelto_ESC_O(h, a, io.area.data(), io.count); }},
    {'P', Form::kData, [](QueltoHandle h, std::uint32_t a, EscIo &io) { return Quelto_ESC_P(h, a, io.area.data(), io.count); }},
    {'R', Form::kReply, [](QueltoHandle h, std::uint32_t a, EscIo &io) { return Quelto_ESC_R(h, a, io.area.data(), &io.length); }},
    {'T', Form::kTransfer, [](QueltoHandle h, std::uint32_t a, EscIo &io) { return Quelto_ESC_T(h, a, io.area.data(), io.count, io.read ? 0 : 1); }},
    {'U', Form::kData, [](QueltoHandle h, std::uint32_t a, EscIo &io) { return Quelto_ESC_U(h, a, io.area.data(), io.count); }},
    {'V', Form::kData, [](QueltoHandle h, std::uint32_t a, EscIo &io) { return Quelto_ESC_V(h, a, io.area.data(), io.count); }},
    {'X', Form::kData, [](QueltoHandle h, std::uint32_t a, EscIo &io) { return Quelto_ESC_X(h, a, io.area.data(), io.count); }},
    {'Y', Form::kBlockY, [](QueltoHandle h, std::uint32_t a, EscIo &io) { return Quelto_ESC_Y(h, a, io.area.data(), &io.length); }},
    {'Z', Form::kNone, [](QueltoHandle h, std::uint32_t a, EscIo &) { return Quelto_ESC_Z(h, a); }},
};
// clang-format on

std::string EscLetters() {
    // Built from the table, so the error message follows when a letter is added.
    std::string letters;
    for (auto const &e : kEscapes) letters += std::string(letters.empty() ? "" : " ") + e.letter;
    return letters;
}

Action PrepareEsc(Args args, StepOptions const &options) {
    Escape const *esc = nullptr;
    for (auto const &e : kEscapes) {
        if (args[0].size() == 1 && args[0][0] == e.letter) esc = &e;
    }
    if (esc == nullptr) throw UsageError("unknown escape command '" + args[0] + "'; the letters are " + EscLetters());
    std::string const name = std::string("ESC ") + esc->letter;
    std::uint32_t const address = Address(args[1]);
    bool const hasData = args.size() > 2;
    bool const takesData = esc->form != Form::kNone && esc->form != Form::kReply;
    if (hasData && !takesData) throw UsageError(name + " takes no data");
    // A --read before the first command is meant for the T steps alone.
    bool const read = options.read && esc->form == Form::kTransfer;
    if (!read && (options.given & kOptRead) != 0) throw UsageError("--read is for ESC T only");

    EscIo io;
    if (esc->form == Form::kValue) {
        if (!hasData) throw UsageError(name + " needs a VALUE");
        io.value = ParseNumber(args[2], kByteValue, "VALUE");
    } else if (read) {
        if (hasData) throw UsageError("ESC T reads with --read COUNT or writes DATA, not both");
        io.read = true;
        io.count = options.readCount;
        io.area.resize(std::max<std::size_t>(io.area.size(), io.count));
    } else if (takesData) {
        if (esc->form == Form::kTransfer && !hasData) throw UsageError("ESC T needs DATA to write, or --read COUNT");
        Bytes const data = hasData ? ProtocolData(args[2]) : Bytes{};
        if (esc->form == Form::kBlock && data.size() != 14) {
            throw UsageError("ESC M needs exactly 14 bytes of DATA, not " + std::to_string(data.size()));
        }
        std::copy(data.begin(), data.end(), io.area.begin());
        io.count = static_cast<std::uint32_t>(data.size());
        io.length = static_cast<std::uint8_t>(data.size());
    }
    // Where reply data comes back: the one-byte length, or for a T read the count asked for.
    bool const replies = esc->form == Form::kDataReply || esc->form == Form::kReply ||
                         (esc->form == Form::kBlockY && !hasData) || io.read;

    EscCall const call = esc->call;
    return [=](QueltoHandle h) mutable {
        unsigned const status = StatusOf(call(h, address, io));
        int const code = Outcome(h, name, status);
        std::size_t const got = io.read ? io.count : io.length;
        if (replies && IsAnswer(status) && got > 0) SayData("reply data", io.area.data(), got);
        return code;
    };
}

// clang-format off
constexpr Command kCommands[] = {
    {"poll", "poll ADDR", "ask a terminal for its data",
     "Polls terminal ADDR and prints the data it sends (hex and text), or\n"
     "'nothing to send'. Received data is acknowledged with ACK, so that the\n"
     "terminal moves on to its next record; with --no-ack it is not, and the\n"
     "terminal offers the same data again.\n",
     0, 1, 1, kOptAck, PreparePoll},
    {"bell", "bell ADDR", "ring a terminal: does it answer?",
     "Rings terminal ADDR; succeeds when it answers.\n",
     0, 1, 1, 0, PrepareBell},
    {"ack", "ack [ADDR]", "send a lone ACK byte",
     "Sends one ACK byte. It carries no address: it goes to the terminal\n"
     "addressed last. ADDR is accepted and passed on, but makes no difference.\n",
     0, 0, 1, 0, PrepareAck},
    {"nak", "nak [ADDR]", "send a lone NAK byte",
     "Sends one NAK byte, like ack.\n",
     0, 0, 1, 0, PrepareNak},
    {"send", "send DATA", "write raw bytes to the line",
     "Writes DATA to the line as it is, with no framing, within --limit MS\n"
     "(default 1000). Fails when not all bytes were written.\n",
     -1, 1, 1, kOptLimit, PrepareSend},
    {"recv", "recv COUNT", "read raw bytes from the line",
     "Reads up to COUNT raw bytes, waiting at most --limit MS (default 1000),\n"
     "and prints them. Fails when fewer than COUNT arrived.\n",
     -1, 1, 1, kOptLimit, PrepareRecv},
    {"dbg", "dbg ADDR DATA", "send ESC and DATA as they are; print the reply body",
     "Sends the escape request ESC DATA to terminal ADDR, DATA unescaped (for\n"
     "instance text:v), and prints the reply body, which begins with ESC.\n",
     0, 2, 2, 0, PrepareDbg},
    {"version", "version ADDR", "ask a terminal for its version",
     "Prints terminal ADDR's version text, or its model when it has no text, in\n"
     "double quotes, so that blanks at its ends show (\\xHH: a byte that is not\n"
     "printable; \\\" and \\\\: a quote and a backslash).\n",
     0, 1, 1, 0, PrepareVersion},
    {"list", "list ADDR", "read a terminal's list",
     "Reads terminal ADDR's list to its end, chunk by chunk, and prints one\n"
     "item a line, quoted as version's text is; or says that the list is empty.\n",
     0, 1, 1, 0, PrepareList},
    {"scan", "scan [FIRST [LAST]]", "find the terminals on the line",
     "Rings addresses FIRST to LAST (1 to 32) one by one and lists each terminal\n"
     "that answers as it is found, with its version text or model. A silent\n"
     "address costs the whole wait for the bell's answer, so the scan waits\n"
     "only as long as that answer can take: 200 ms for a terminal to begin it,\n"
     "and the time of 16 bytes at the line's rate (at 9600 bit/s 217 ms in\n"
     "all, at 300 bit/s 734 ms); over --tcp the --timeout given, else 500 ms,\n"
     "as the adapter's serial rate is not known. The version of a terminal found\n"
     "is read with room for the longest text: 200 ms and 272 bytes at the line's\n"
     "rate. --reply-timeout MS (or --delay MS) sets both waits instead. The\n"
     "first line says the wait and how it was chosen; on a terminal a progress\n"
     "line shows the address being rung. Succeeds when at least one terminal\n"
     "answered.\n",
     -1, 0, 2, kOptReplyTimeout, PrepareScan},
    {"ports", "ports", "list the COM ports the library can open",
     "Lists the COM ports and what each one is: on Linux the $QUELTO_COM_DIR links\n"
     "(or the /dev/ttyS ports that exist) and the USB serial adapters with their\n"
     "ids; on Windows the ports of the serial device map with their names. Needs\n"
     "no line.\n",
     -1, 0, 0, kOwnConnection, PreparePorts},
    {"esc", "esc LETTER ADDR [DATA|VALUE]", "any escape command",
     "Sends escape command LETTER to terminal ADDR and prints the result by\n"
     "name and number, and any reply data. LETTER is one of\n"
     "    0 5 9 A B C D E G H I J K M N O P R T V X   and   L U Y Z\n"
     "  0 B C E J L O P U V X 9   DATA (optional): hex:414243, 414243 or text:abc\n"
     "  5 K N                     VALUE: a byte, decimal or 0x..\n"
     "  M                         DATA of exactly 14 bytes\n"
     "  T                         --read COUNT, or DATA to write\n"
     "  Y                         DATA: a download block; none: fetch an upload block\n"
     "  A D G H I R Z             nothing\n"
     "Y and Z work inside a transfer that L (download) or U (upload) opened on\n"
     "the same connection, so join them with '+':\n"
     "    quelto --com 1 esc L 1 text:FILE + esc Y 1 hex:0102 + esc Z 1\n",
     1, 2, 3, kOptRead, PrepareEsc},
    {"download", "download ADDR HOSTFILE [NAME]", "send a host file to a terminal",
     "Sends HOSTFILE to terminal ADDR as the file NAME (at most 12 characters;\n"
     "by default the host file's own name) in the background, block by block,\n"
     "and shows its progress: a bar on a terminal, a line a second otherwise.\n"
     "A block the terminal does not take goes again, --retries N times (3);\n"
     "--reply-timeout MS sets the reply wait (0: the line's own). Ctrl-C stops\n"
     "the transfer between two blocks (the terminal is told the file ended) and\n"
     "says how far it got. Exit status 0 finished, 1 failed, 3 stopped. A\n"
     "terminal that takes every block but does not answer the end of the file\n"
     "(ESC Z) may not have kept it: the download finishes (0) with a warning.\n",
     0, 2, 3, kOptRetries | kOptReplyTimeout, PrepareDownload},
    {"upload", "upload ADDR NAME HOSTFILE", "fetch a terminal's file into a host file",
     "Fetches the file NAME from terminal ADDR into HOSTFILE in the background,\n"
     "with --retries, --reply-timeout and Ctrl-C as for download. As the size is\n"
     "not known until the end, the progress shows the bytes so far and the rate.\n"
     "The bytes go into a new file beside HOSTFILE (HOSTFILE.quelto-XXXXXX),\n"
     "which takes HOSTFILE's place only when the upload finished: an existing\n"
     "HOSTFILE is never half overwritten, and a refused upload leaves no file.\n"
     "When the upload fails or is stopped, nothing of it is kept and HOSTFILE\n"
     "is as it was. A HOSTFILE that is a device or a pipe is written directly.\n",
     0, 3, 3, kOptRetries | kOptReplyTimeout, PrepareUpload},
    {"collect", "collect ADDRESSES",
     "poll terminals in turn and keep every record in a file",
     "Options: --output FILE, --interval MS, --drain.\n\n"
     "Polls the terminals ADDRESSES (1,2,5 or 1-4,7) in turn for as long as it\n"
     "runs and writes each record as one JSON line to --output FILE (appended;\n"
     "standard output without it):\n"
     "  {\"time\":\"2027-01-02T13:15:40.123Z\",\"address\":1,\"hex\":\"414243\",\n"
     "   \"text\":\"ABC\",\"maybe_repeat\":false}\n"
     "time is when it arrived (UTC), text the bytes as Latin-1 characters. A\n"
     "record is acknowledged only once its line is written and synced to the\n"
     "disk, so killing the tool, even with SIGKILL, loses none; a damaged reply\n"
     "or none is answered with NAK, and the terminal sends its record again.\n"
     "A record whose line is on the disk but whose acknowledgement did not reach\n"
     "the terminal (the tool was killed, or the ACK was lost on the line) comes\n"
     "again, and the tool cannot tell it from a new record with the same bytes:\n"
     "so a record whose bytes are those of the last record kept from the same\n"
     "terminal (in this run, or in FILE before it) has \"maybe_repeat\":true. At\n"
     "its start the tool reads FILE for these last records, and cuts off an\n"
     "unfinished last line (its record was never acknowledged, and comes again).\n"
     "--interval MS (1000) is the pause after a round in which no terminal had\n"
     "anything to send; --drain stops after such a round. Ctrl-C (or SIGTERM)\n"
     "ends it between two exchanges (exit status 0). A terminal that stops\n"
     "answering, or answers again, is told on standard error. Exit status 1 when\n"
     "the line or FILE fails.\n",
     -1, 1, 1, kOptInterval | kOptOutput | kOptDrain, PrepareCollect},
    {"reset-adapter", "reset-adapter HOST [--port 23|80] [--timeout MS]", "restart the serial-to-network adapter",
     "Makes the serial-to-network adapter at HOST restart, on a connection of\n"
     "its own (no --com or --tcp): on port 23 (the default) by answering its\n"
     "console menu, on port 80 by reading its LAN settings page and posting it\n"
     "back with Save. --timeout MS (2000) is how long each wait for the adapter's\n"
     "text may last. Prints the result by name and number; the exit status is\n"
     "0 only when the adapter confirmed, 1 otherwise. The call takes seconds:\n"
     "its fixed pauses alone come to over 2 s.\n",
     -1, 1, 1, kOptPort | kOwnConnection, PrepareResetAdapter},
    {"modem", "modem init|dial|answer|hangup|at [ARG]", "drive a modem on the COM port: dial, answer, hang up",
     "Drives a modem on the COM port (--com; a modem is not reached over --tcp).\n"
     "Every command sent and every line of the modem is printed as it happens:\n"
     "'-> ' marks what was sent, '<- ' what the modem said (its echo of a\n"
     "command too). --limit MS is the wait for the modem's answer:\n"
     "  modem init [COMMAND]   sends COMMAND (ATZ); succeeds on OK (--limit 5000)\n"
     "  modem dial NUMBER      dials --prefix (ATDT) and NUMBER, --tries (3), each\n"
     "                         waiting for CONNECT (--limit 60000 per try)\n"
     "  modem answer           listens about two seconds for RING and answers it\n"
     "                         (--limit 30000 per try); fails when nobody calls\n"
     "  modem hangup [TEXT]    TEXT (+++ATH0): the escape to command mode with its\n"
     "                         guard times, then the command; succeeds on OK\n"
     "                         (--limit 5000 after the escape)\n"
     "  modem at COMMAND       one command, and the lines that follow until a\n"
     "                         result word and a quiet moment (--limit 5000);\n"
     "                         succeeds on OK or CONNECT\n"
     "Steps joined by '+' share the connection, so the terminals behind a call\n"
     "are reached with the ordinary commands:\n"
     "    quelto --com 1 modem dial 5551234 + poll 1 + modem hangup\n",
     -1, 1, 2, kOptLimit | kOptPrefix | kOptTries | kNeedsCom, PrepareModem},
};
// clang-format on
}  // namespace

// The span views a static table and stays valid for the whole run; its order is the order of the
// commands in the help text.
std::span<const Command> Commands() { return kCommands; }

// Needs the full name in the same case, with no abbreviations, and returns null for anything else,
// which callers have to test. The pointer leads into the static table, so it may be kept.
const Command *FindCommand(std::string_view name) {
    for (auto const &c : kCommands) {
        if (name == c.name) return &c;
    }
    return nullptr;
}

}  // namespace quelto_tool
