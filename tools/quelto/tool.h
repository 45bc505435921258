// The quelto command-line tool: what its source files share. The tool is a
// host application of the library and sees only the public header.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "quelto.h"

namespace quelto_tool {

using Bytes = std::vector<std::uint8_t>;
using Args = std::span<const std::string>;

enum ExitCode : int { kExitOk = 0, kExitFailed = 1, kExitUsage = 2, kExitStopped = 3 };

// A wrong command line; reported before the line is opened, exit code 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// ---- format.cpp: status names, numbers, data in and out.
// The status byte of a protocol call's result.
inline unsigned StatusOf(std::uint16_t result) { return result & 0xFFu; }
// True for the answers 1..9; 0x80 and above are failed exchanges.
bool IsAnswer(unsigned status);
// "flag 0 (6)", "no reply in time (0x82)".
std::string StatusText(unsigned status);
// Decimal or 0x-prefixed hex, at most max; what names the argument in errors.
std::uint32_t ParseNumber(std::string_view text, std::uint32_t max, std::string_view what);
// DATA: "hex:414243", "text:abc" or plain hex.
Bytes ParseData(std::string_view text);
// Hex and printable text, 16 bytes a line.
std::string HexDump(const std::uint8_t *bytes, std::size_t count);
// Printable ASCII as is, anything else as \xHH.
std::string Printable(const std::uint8_t *bytes, std::size_t count);

// ---- commands.cpp: the subcommands.
// Options a subcommand may take besides the line options.
enum StepOption : unsigned { kOptAck = 1, kOptLimit = 2, kOptRead = 4, kOptRetries = 8, kOptReplyTimeout = 16 };
struct StepOptions {
    bool ack = true;
    std::uint32_t limitMs = 1000;
    bool read = false;
    std::uint32_t readCount = 0;
    std::uint32_t retries = 3;         // transfers: further tries of a block
    std::uint32_t replyTimeoutMs = 0;  // transfers: 0, the link's own wait
    unsigned given = 0;                // StepOption bits given for this step itself
};

// One prepared step: all arguments checked, ready to run on an open line.
using Action = std::function<int(QueltoHandle)>;

struct Command {
    const char *name;
    const char *synopsis;
    const char *summary;
    const char *help;
    int addressAt;  // index of ADDR among the arguments, -1 when there is none
    std::size_t minArgs;
    std::size_t maxArgs;
    unsigned options;  // StepOption bits
    Action (*prepare)(Args args, const StepOptions &options);
};

std::span<const Command> Commands();
const Command *FindCommand(std::string_view name);

// ---- device_<os>.cpp: pointing a COM port at a device for one run.
// Makes "COMn" lead to device; on failure false and the reason in why.
bool PointComAt(unsigned com, const std::string &device, std::string &why);
// Undoes PointComAt; harmless when nothing was pointed.
void UnpointCom();
// True when standard output is a terminal (a progress bar, not lines).
bool OutputIsTerminal();
// From now on Ctrl-C sets the flag instead of ending the program.
void CatchInterrupt(volatile int *flag);

}  // namespace quelto_tool
