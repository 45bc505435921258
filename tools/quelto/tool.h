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
enum StepOption : unsigned {
    kOptAck = 1,
    kOptLimit = 2,
    kOptRead = 4,
    kOptPort = 8,
    kOptPrefix = 16,
    kOptTries = 32,
    kOptRetries = 64,
    kOptReplyTimeout = 128,
};
// Not an option, in Command::options: the command makes its own connection,
// so it runs alone and takes no line.
constexpr unsigned kOwnConnection = 1u << 16;
struct StepOptions {
    bool ack = true;
    std::uint32_t limitMs = 1000;
    bool limitSet = false;  // --limit given, for this step or before the first command
    bool read = false;
    std::uint32_t readCount = 0;
    std::uint32_t port = 23;           // reset-adapter
    std::uint32_t timeoutMs = 2000;    // --timeout, for a command with its own connection
    std::string prefix = "ATDT";       // modem dial
    std::uint32_t tries = 3;           // modem dial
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
// ---- modem.cpp: the modem subcommands (init, dial, answer, hangup, at).
Action PrepareModem(Args args, StepOptions const &options);
const Command *FindCommand(std::string_view name);

// ---- dialogue_<os>.cpp: the list box of the modem calls, printing each
// line the library adds to it as it comes.
class DialogueBox {
public:
    DialogueBox();
    ~DialogueBox();
    DialogueBox(DialogueBox const &) = delete;
    DialogueBox &operator=(DialogueBox const &) = delete;
    // What the modem calls take; null when there is none (a Windows without its user library).
    void *Handle() const { return handle_; }

private:
    void *handle_ = nullptr;
};
// ---- version.cpp, library_<os>.cpp: which library the tool actually loaded.
struct LoadedLibrary {
    std::string path;         // empty when it cannot be told
    std::string version;      // "MAJOR.MINOR.PATCH"; empty when the file carries none
    unsigned bits = 0;        // 32 or 64; 0 when unknown
    std::string description;  // Windows: the version resource's description
};
LoadedLibrary FindLoadedLibrary();
// The version text after the library's identity marker in its file's bytes.
std::string VersionAfterMarker(std::string_view bytes);
// quelto --version: the tool's version, then the library's path, version and bitness.
int PrintVersion();

// ---- device_<os>.cpp: pointing a COM port at a device for one run.
// Makes "COMn" lead to device; on failure false and the reason in why.
bool PointComAt(unsigned com, const std::string &device, std::string &why);
// Undoes PointComAt; harmless when nothing was pointed.
void UnpointCom();
// True when standard output is a terminal (a progress bar, not lines).
bool OutputIsTerminal();
// From now on Ctrl-C sets the flag instead of ending the program.
void CatchInterrupt(volatile int *flag);

// ---- diagnose_<os>.cpp: failures explained, the ports there are, traces.
// Why COMn did not open, in words, with the system's error.
std::string ExplainSerialFailure(unsigned com);
// Why a TCP/IP line could not be set up (configured false) or connected.
std::string ExplainTcpFailure(std::string const &host, std::string const &port, std::uint32_t timeoutMs,
                              bool configured);
// Prints the COM ports the library can open and what each one is.
int ListPorts();
// Runs the tool again with these arguments and QUELTO_TRACE set to path.
int RunWithTrace(std::string const &path, std::vector<std::string> const &rest);
bool StderrIsTerminal();

}  // namespace quelto_tool
