// The quelto command-line tool: what its source files share. The tool is a
// host application of the library and sees only the public header.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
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

// ---- arguments.cpp: one parser per kind of argument; each error names the
// argument, what was given and what is valid.
struct NumberKind {
    const char *noun;  // "a COM port number"
    std::uint32_t min;
    std::uint32_t max;
    const char *valid;  // what is valid, in words; null: "MIN to MAX"
};
extern NumberKind const kComPort, kAddress, kByteValue, kTcpPort, kWaitMs, kWaitOrDefaultMs, kPauseMs, kTries,
    kRetries, kRawCount, kEscReadCount;
// Decimal or 0x-prefixed hex; what names the argument ("--com", "ADDR").
std::uint32_t ParseNumber(std::string_view text, NumberKind const &kind, std::string_view what);
// A choice among a few values, none of which was given.
[[noreturn]] void NotOneOf(std::string_view what, std::string_view given, std::string_view valid);
// One of the rates the library sets, in bit/s.
std::uint32_t ParseBaud(std::string_view text);
// DATA: "hex:414243", "0x414243", "text:abc" or plain hex.
Bytes ParseData(std::string_view text);
// ADDRESSES: "1,2,5", "1-4,7".
std::vector<std::uint32_t> ParseAddresses(std::string_view text);

// ---- format.cpp: results in words, data in and out, failures reported.
// The status byte of a protocol call's result.
inline unsigned StatusOf(std::uint16_t result) { return result & 0xFFu; }
// True for the answers 1..9; 0x80 and above are failed exchanges.
bool IsAnswer(unsigned status);
// The library's words for a result (QUELTO_RESULT_* family).
std::string ResultWords(std::uint32_t family, std::uint32_t code);
// "flag 0 (6)", "no valid reply in time, ... (0x82)".
std::string StatusText(unsigned status);
// "finished: all data moved (2)".
std::string StateText(unsigned state);
// Hex and printable text, 16 bytes a line.
std::string HexDump(const std::uint8_t *bytes, std::size_t count);
// A terminal's text in double quotes, so that blanks at its ends show;
// anything not printable, the quote and the backslash as \xHH, \" and \\.
std::string Quoted(const std::uint8_t *bytes, std::size_t count);
// The handle's most recent failure as the library writes it, without its
// time: the tool reports it at once.
std::string LastFailure(QueltoHandle h);
// How many failures the handle has noted (it wraps): read before a call, it
// tells whether the call noted one of its own.
std::uint32_t FailuresNoted(QueltoHandle h);
// The kind of the handle's most recent failure (QUELTO_FAILURE_*).
std::uint32_t FailureKind(QueltoHandle h);
// The most recent failure when one was noted since FailuresNoted gave before, else empty.
std::string NewFailure(QueltoHandle h, std::uint32_t before);
// Marks the start of a step, for ExchangeFailed and StepFailure.
void MarkFailures(QueltoHandle h);
// The most recent failure when the running step noted one, else empty.
std::string StepFailure(QueltoHandle h);
// "quelto: WHAT: WHY" on standard error (standard output flushed first).
void Complain(std::string const &what, std::string const &why);
// The closing hint of a failure that the line's trace would show more of.
void TraceHint();
// Complain, then the trace hint when asked for; kExitFailed.
int Failed(std::string const &what, std::string const &why, bool traceShowsMore = false);
// A failed exchange: the library's record where the step noted one since
// MarkFailures, else the result's words; then the trace hint.
int ExchangeFailed(QueltoHandle h, std::string const &what, unsigned status);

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
    kOptInterval = 256,
    kOptOutput = 512,
    kOptDrain = 1024,
};
// Not options, in Command::options: the command makes its own connection,
// so it runs alone and takes no line; or it needs a COM port.
constexpr unsigned kOwnConnection = 1u << 16;
constexpr unsigned kNeedsCom = 1u << 17;

// What a step may need to know of the line it runs on.
struct LineFacts {
    bool tcp = false;
    std::uint32_t baud = 9600;
    char parity = 'N';
    char stop = '1';
    std::uint32_t timeoutMs = 2000;  // --tcp: the wait of each receive
    bool timeoutGiven = false;
    std::optional<std::uint32_t> delayMs;  // --delay
};

struct StepOptions {
    bool ack = true;
    std::uint32_t limitMs = 1000;
    bool limitSet = false;  // --limit given, for this step or before the first command
    bool read = false;
    std::uint32_t readCount = 0;
    std::uint32_t port = 23;            // reset-adapter
    std::uint32_t timeoutMs = 2000;     // --timeout, for a command with its own connection
    std::string prefix = "ATDT";        // modem dial
    std::uint32_t tries = 3;            // modem dial
    std::uint32_t retries = 3;          // transfers: further tries of a block
    std::uint32_t replyTimeoutMs = 0;   // transfers, scan: 0, the line's own (scan: its own short one)
    std::uint32_t intervalMs = 1000;    // collect: the pause after a round with nothing
    std::optional<std::string> output;  // collect: the file of records
    bool drain = false;                 // collect: stop once no terminal has anything
    unsigned given = 0;                 // StepOption bits given for this step itself
    LineFacts line;                     // filled in before the steps are prepared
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
// ---- modem.cpp: the modem subcommands (init, dial, answer, hangup, at).
Action PrepareModem(Args args, StepOptions const &options);
// Prints a line of the modem's dialogue, marked by its direction.
void ShowDialogueLine(char const *text);
// ---- transfers.cpp: download and upload, watched until they end.
Action PrepareDownload(Args args, StepOptions const &options);
Action PrepareUpload(Args args, StepOptions const &options);
// ---- collect.cpp: records polled from terminals into a file, for as long as it runs.
Action PrepareCollect(Args args, StepOptions const &options);
// Set by Ctrl-C once CatchInterrupt has been called.
extern volatile int g_interrupted;

// ---- dialogue_<os>.cpp: the list box of the modem calls, handing each
// line the library adds to it to ShowDialogueLine as it comes.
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

// ---- file_<os>.cpp: host files that are replaced whole, and records that
// are on the disk before anyone is told.
// Creates path as a new empty file: 1; 0 when it exists; -1 on failure, with the reason in why.
int CreateNewFile(std::string const &path, std::string &why);
// True when path can be appended to (it is made when missing); else the system's words in why.
bool CanAppendTo(std::string const &path, std::string &why);
// Puts from in the place of to, in one step (an existing to is replaced).
bool MoveIntoPlace(std::string const &from, std::string const &to, std::string &why);
// A file that records are appended to, each one synced to the disk.
class RecordFile {
public:
    RecordFile() = default;
    ~RecordFile();
    RecordFile(RecordFile const &) = delete;
    RecordFile &operator=(RecordFile const &) = delete;
    // path empty: standard output. Creates the file when it is missing.
    bool Open(std::string const &path, std::string &why);
    // Writes all of text and syncs it (a file; a pipe or terminal is only written).
    bool Append(std::string const &text, std::string &why);
    // Cuts the file to size bytes.
    bool Cut(std::uint64_t size, std::string &why);

private:
    std::intptr_t file_ = -1;
    bool own_ = false;
    bool syncs_ = false;
};

// ---- diagnose_<os>.cpp: failures explained, the ports there are, traces.
// The system's words for its error number, and the number: "... (error 2)".
std::string SystemErrorText(std::uint32_t error);
// What only the tool can add when COMn did not open with the system's error:
// where the port was looked for, the group a user needs, 'quelto ports'.
std::string SerialHint(unsigned com, std::uint32_t error);
// The same for a connection to the adapter at peer (HOST:PORT): empty, or what to check.
std::string TcpHint(std::string const &peer, std::uint32_t error);
// Why host:port cannot be reached, found out by trying; empty when it can.
std::string WhyUnreachable(std::string const &host, std::string const &port, std::uint32_t timeoutMs);
// Prints the COM ports the library can open and what each one is.
int ListPorts();
// Runs the tool again with these arguments and QUELTO_TRACE set to path.
int RunWithTrace(std::string const &path, std::vector<std::string> const &rest);

}  // namespace quelto_tool
