// quelto: the command line, the line setup and the run of the steps.
#include <algorithm>
#include <cstdio>
#include <optional>

#include "tool.h"

namespace quelto_tool {
namespace {
// Settings of the one line a run uses, filled by the options and read by CheckLine, PrepareSteps
// and Session::Open. The optional fields tell "not given" from a value; the others start at their
// defaults (9600, N, 1 stop bit, 2000 ms). The two flags are needed because a value equal to its
// default looks untouched: --baud 9600 with --tcp still has to be refused.
struct Line {
    std::optional<unsigned> com;
    std::uint32_t baud = 9600;
    char parity = 'N';
    char stop = '1';
    std::optional<std::string> device;
    std::optional<std::string> tcp;
    std::uint32_t timeoutMs = 2000;
    // Empty means Quelto_Delay is not called at all; a given 0 is passed on to it.
    std::optional<std::uint32_t> delayMs;
    bool serialOptions = false;  // --baud, --parity, --stop or --device given
    bool timeoutGiven = false;
    std::optional<std::string> trace;
};

// One command between '+' signs: words[0] is its name, the rest its arguments. The words stay
// empty after a leading, doubled or trailing '+', which Parse lets through and PrepareSteps
// refuses.
struct Step {
    std::vector<std::string> words;
    StepOptions options;
};

// The command line sorted but not yet judged: whether options fit the commands, or the line is
// complete, is settled later by PrepareSteps and CheckLine.
struct Parsed {
    Line line;
    StepOptions defaults;  // step options given before the first command
    // The text from --addr, kept as typed because PrepareSteps inserts it among a command's
    // arguments like any other word.
    std::optional<std::string> address;
    bool help = false;
    bool version = false;
    std::vector<Step> steps;
};

// Pairs a rate in bit/s with the character that Quelto_Setup and Quelto_SetupEx take for it.
struct Baud {
    std::uint32_t rate;
    char code;
};
// Has to list the same rates as kRates in arguments.cpp: a rate accepted there but absent here
// would reach the library as code 0.
constexpr Baud kBauds[] = {{300, '2'},  {600, '3'},   {1200, '4'},  {2400, '5'},  {4800, '6'},
                           {9600, '7'}, {19200, '8'}, {38400, '9'}, {57600, 'A'}, {115200, 'B'}};

// One row per option. Parse looks rows up by name, PrintHelp prints them and OptionName maps a bit
// back to a name, so a new option needs only a row here and, if it belongs to steps, its bit in
// the commands that accept it.
struct Option {
    const char *name;
    const char *value;  // placeholder, null for a switch
    // The bit recorded in StepOptions::given and compared with the command's own options. It is 0
    // for options that are not checked per command, so these never count as stray.
    unsigned stepOption;
    const char *help;
    // Line options go to the Parsed record, step options to the step's own.
    void (*set)(Parsed &, StepOptions &, std::string_view);
};

// clang-format off
constexpr Option kOptions[] = {
    {"--com", "N", 0, "COM port 1..255 (COM1..COM9 by code, higher by number)",
     [](Parsed &p, StepOptions &, std::string_view v) { p.line.com = ParseNumber(v, kComPort, "--com"); }},
    {"--baud", "B", 0, "300 600 1200 2400 4800 9600 19200 38400 57600 115200 (9600)",
     [](Parsed &p, StepOptions &, std::string_view v) {
         p.line.serialOptions = true;
         p.line.baud = ParseBaud(v);
     }},
    {"--parity", "P", 0, "E, N, O or S (N)",
     [](Parsed &p, StepOptions &, std::string_view v) {
         p.line.serialOptions = true;
         // Clearing bit 0x20 turns a lower-case ASCII letter into upper case: 'e' (0x65) becomes
         // 'E' (0x45). Text of any other length than one becomes 0, which the next line refuses.
         char const c = v.size() == 1 ? static_cast<char>(v[0] & ~0x20) : 0;
         if (c != 'E' && c != 'N' && c != 'O' && c != 'S') NotOneOf("--parity", v, "E, N, O and S");
         p.line.parity = c;
     }},
    {"--stop", "S", 0, "stop bits, 1 or 2 (1)",
     [](Parsed &p, StepOptions &, std::string_view v) {
         p.line.serialOptions = true;
         if (v != "1" && v != "2") NotOneOf("--stop", v, "1 and 2 (stop bits)");
         p.line.stop = v[0];
     }},
    {"--device", "PATH", 0, "Linux: COM port N is this device for the run",
     [](Parsed &p, StepOptions &, std::string_view v) {
         p.line.serialOptions = true;
         p.line.device = std::string(v);
     }},
    {"--tcp", "HOST:PORT", 0, "the line through a serial-to-network adapter",
     [](Parsed &p, StepOptions &, std::string_view v) { p.line.tcp = std::string(v); }},
    {"--timeout", "MS", 0, "TCP/IP reply wait; reset-adapter: the window of each wait (2000)",
     [](Parsed &p, StepOptions &s, std::string_view v) {
         // The value goes to two places: the line, for the TCP connection, and the step options,
         // for a command that connects by itself. The row has no step bit, so misuse on a COM port
         // is caught through timeoutGiven in CheckLine.
         p.line.timeoutGiven = true;
         p.line.timeoutMs = ParseNumber(v, kWaitMs, "--timeout");
         s.timeoutMs = p.line.timeoutMs;
     }},
    {"--port", "23|80", kOptPort, "reset-adapter: 23 the console (the default), 80 the web page",
     [](Parsed &, StepOptions &s, std::string_view v) {
         if (v != "23" && v != "80") NotOneOf("--port", v, "23 (the console) and 80 (the web page)");
         s.port = v == "23" ? 23 : 80;
     }},
    {"--delay", "MS", 0, "reply wait after connecting (Quelto_Delay; 0 = the default)",
     [](Parsed &p, StepOptions &, std::string_view v) { p.line.delayMs = ParseNumber(v, kWaitOrDefaultMs, "--delay"); }},
    {"--trace", "FILE", 0, "write a trace of everything on the line to FILE (or stderr)",
     [](Parsed &p, StepOptions &, std::string_view v) { p.line.trace = std::string(v); }},
    {"--addr", "ADDR", 0, "terminal address, in place of the ADDR argument",
     [](Parsed &p, StepOptions &, std::string_view v) {
         // Called for its range check alone; the number is dropped and the text kept.
         ParseNumber(v, kAddress, "--addr");
         p.address = std::string(v);
     }},
    {"--ack", nullptr, kOptAck, "poll: acknowledge received data (the default)",
     [](Parsed &, StepOptions &s, std::string_view) { s.ack = true; }},
    {"--no-ack", nullptr, kOptAck, "poll: leave received data unacknowledged",
     [](Parsed &, StepOptions &s, std::string_view) { s.ack = false; }},
    {"--limit", "MS", kOptLimit, "send, recv: time limit (1000); modem: the wait for its answer",
     [](Parsed &, StepOptions &s, std::string_view v) {
         s.limitMs = ParseNumber(v, kWaitMs, "--limit");
         // Lets a given limit be told from the default even when both have the same value.
         s.limitSet = true;
     }},
    {"--prefix", "TEXT", kOptPrefix, "modem dial: the command before the number (ATDT)",
     [](Parsed &, StepOptions &s, std::string_view v) { s.prefix = std::string(v); }},
    {"--tries", "N", kOptTries, "modem dial: tries (3)",
     [](Parsed &, StepOptions &s, std::string_view v) { s.tries = ParseNumber(v, kTries, "--tries"); }},
    {"--read", "COUNT", kOptRead, "esc T: read COUNT bytes",
     [](Parsed &, StepOptions &s, std::string_view v) {
         s.read = true;
         s.readCount = ParseNumber(v, kEscReadCount, "--read");
     }},
    {"--retries", "N", kOptRetries, "download, upload: further tries of a block (3)",
     [](Parsed &, StepOptions &s, std::string_view v) { s.retries = ParseNumber(v, kRetries, "--retries"); }},
    {"--reply-timeout", "MS", kOptReplyTimeout, "download, upload, scan: reply wait (0 = the link's own; scan's own)",
     [](Parsed &, StepOptions &s, std::string_view v) { s.replyTimeoutMs = ParseNumber(v, kWaitOrDefaultMs, "--reply-timeout"); }},
    {"--interval", "MS", kOptInterval, "collect: the pause after a round with nothing to collect (1000)",
     [](Parsed &, StepOptions &s, std::string_view v) { s.intervalMs = ParseNumber(v, kPauseMs, "--interval"); }},
    {"--output", "FILE", kOptOutput, "collect: append the records to FILE (standard output without it)",
     [](Parsed &, StepOptions &s, std::string_view v) {
         if (v.empty()) throw UsageError("--output '': a file name is needed");
         s.output = std::string(v);
     }},
    {"--drain", nullptr, kOptDrain, "collect: stop once no terminal has anything to send",
     [](Parsed &, StepOptions &s, std::string_view) { s.drain = true; }},
    {"--help", nullptr, 0, "this text; 'quelto help CMD' for one command",
     [](Parsed &p, StepOptions &, std::string_view) { p.help = true; }},
    {"--version", nullptr, 0, "the tool's version; the path, version and bitness of the library it loaded",
     [](Parsed &p, StepOptions &, std::string_view) { p.version = true; }},
};
// clang-format on

// A step takes the options given before the first command as its defaults.
void BeginStep(Parsed &p) {
    // The defaults are copied, so an option given later inside this step changes neither them nor
    // the other steps.
    p.steps.push_back(Step{{}, p.defaults});
    // Inherited options are not held against this one command. PrepareSteps checks the defaults
    // against all commands together, so an option placed first may fit only one of several steps;
    // with the bits kept, the others would refuse it.
    p.steps.back().options.given = 0;
}

// Walks the arguments once, sending words to the current step and options to the line, the
// defaults or the current step. In "--retries 5 download F + upload F --retries 2" the first step
// keeps 5 and the second gets 2. Bad options and values throw UsageError at once.
Parsed Parse(std::vector<std::string> const &argv) {
    Parsed p;
    bool options = true;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        std::string_view arg = argv[i];
        // No option begins with a digit: "-1" is a number, for its argument to refuse.
        bool const negative = arg.size() > 1 && arg[0] == '-' && arg[1] >= '0' && arg[1] <= '9';
        // Words are whatever is not an option: everything after "--", a lone "-", and negative
        // numbers such as "-1".
        if (!options || !arg.starts_with("-") || arg == "-" || negative) {
            // The first word begins a step, and so does every '+'.
            if (p.steps.empty()) BeginStep(p);
            // Tested even after "--", so '+' separates steps there too. As the first word it
            // leaves an empty step in front, which PrepareSteps reports.
            if (arg == "+") {
                BeginStep(p);
            } else {
                p.steps.back().words.emplace_back(arg);
            }
            continue;
        }
        // Only the first "--" is dropped; a second one is an ordinary word, because options is
        // false by then.
        if (arg == "--") {
            options = false;
            continue;
        }
        if (arg == "-h") arg = "--help";
        // Optional, since "--output=" gives an empty value while "--output" gives none and takes
        // the next argument. The split is at the first '=', so "--trace=a=b" has the value "a=b".
        std::optional<std::string_view> value;
        if (auto const eq = arg.find('='); eq != std::string_view::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        }
        Option const *option = nullptr;
        for (auto const &o : kOptions) {
            // Only full names match; there are no abbreviations.
            if (arg == o.name) option = &o;
        }
        if (option == nullptr) throw UsageError("unknown option " + std::string(arg));
        if (option->value == nullptr && value) throw UsageError(std::string(arg) + " takes no value");
        if (option->value != nullptr && !value) {
            if (i + 1 >= argv.size()) throw UsageError(std::string(arg) + " needs " + option->value);
            // The next argument is taken whatever it looks like, even with a leading '-': "--delay
            // -5" reaches ParseNumber as "-5" and fails there as out of range. Advancing i keeps
            // the loop from reading it again.
            value = argv[++i];
        }
        // Before the first word options set the defaults; after it they belong to the latest step.
        // Since BeginStep has already copied the defaults, the position on the command line
        // decides.
        StepOptions &step = p.steps.empty() ? p.defaults : p.steps.back().options;
        option->set(p, step, value.value_or(""));
        step.given |= option->stepOption;
    }
    return p;
}

// Builds the command and option lists from their tables, so they follow changes there; the text
// about numbers, data and exit status is written by hand and must be kept in step.
void PrintHelp() {
    std::string text =
        // Usage lines first, then the summary: the man page (help2man) takes
        // them as its synopsis and the summary as its description.
        "Usage: quelto LINE [OPTIONS] COMMAND [ARGS] [+ COMMAND [ARGS]]...\n"
        "   or: quelto reset-adapter HOST [--port 23|80] [--timeout MS]\n\n"
        "Polls, rings, queries and drives the terminals on one multi-point line,\n"
        "reached through a COM port, a modem on it, or a serial-to-network adapter\n"
        "over TCP, with the QueltoDll library.\n\n"
        "Commands:\n";
    for (auto const &c : Commands()) {
        std::string synopsis = c.synopsis;
        // Pads to 32 columns but leaves at least two spaces: a synopsis of 40 characters becomes
        // 42 and pushes its summary right instead of running into it.
        synopsis.resize(std::max<std::size_t>(synopsis.size() + 2, 32), ' ');
        text += "  " + synopsis + c.summary + "\n";
    }
    text += "\nLine (--com or --tcp) and options:\n";
    for (auto const &o : kOptions) {
        std::string name = std::string(o.name) + (o.value != nullptr ? std::string(" ") + o.value : "");
        // The same with 20 columns: "--reply-timeout MS" has 18 characters and just fits with its
        // two spaces.
        name.resize(std::max<std::size_t>(name.size() + 2, 20), ' ');
        text += "  " + name + o.help + "\n";
    }
    text +=
        "\nNumbers are decimal, or hex as 0x..; each kind has one range, and a number\n"
        "outside it (a negative one too) is a usage error that names the range:\n"
        "  ADDR, FIRST, LAST, --addr, ADDRESSES\n"
        "                            a terminal address, 0 to 255\n"
        "  --com N                   a COM port number, 1 to 255\n"
        "  PORT of --tcp HOST:PORT   a TCP port, 1 to 65535\n"
        "  VALUE (esc 5, K, N)       a byte value, 0 to 255\n"
        "  --timeout, --limit        a wait in ms, 1 to 4294967295 (0 would give up at once)\n"
        "  --delay, --reply-timeout  a wait in ms, 0 to 4294967295 (0: the default wait)\n"
        "  --interval                a pause in ms, 0 to 4294967295\n"
        "  --tries                   a number of tries, 1 to 65535\n"
        "  --retries                 a number of further tries, 0 to 65535\n"
        "  recv COUNT                a count of bytes, 1 to 65535\n"
        "  esc T --read COUNT        a count of bytes, 1 to 255\n"
        "  --baud                    one of the rates above\n"
        "DATA is hex (hex:414243, 0x414243 or 414243) or text (text:abc), at most 255\n"
        "bytes (send: 65535); a command with a lower limit refuses more. A file name\n"
        "(HOSTFILE, --trace, --output) may not be empty. Steps joined by '+' run in\n"
        "turn on one connection and stop at the first failure.\n\n"
        "On Linux the library opens COMn as $QUELTO_COM_DIR/comN when that variable\n"
        "is set, else as /dev/ttyS(N-1); --device points COMn at a device for one run.\n\n"
        "Exit status: 0 the terminal answered (a NAK or a flag 1 is an answer too),\n"
        "1 the exchange failed (no reply, bad reply, socket error; for download and\n"
        "upload: the transfer did not finish), 2 a usage error or a line that could\n"
        "not be set up or opened, 3 a transfer stopped with Ctrl-C. reset-adapter: 0\n"
        "only when the adapter confirmed its restart, 1 when it did not. collect: 0\n"
        "when stopped with Ctrl-C or drained, 1 when the line or its file failed.\n\n"
        "A failure says what failed in the library's words and the system's, then\n"
        "what the tool can add (where a COM port was looked for, the group a user\n"
        "needs), and, when a trace would show more, to run again with --trace FILE.\n";
    std::fputs(text.c_str(), stdout);
}

// Serves both --help and the help command. Only the first topic is looked at; an unknown one
// throws and so ends as a usage error.
int Help(Args topics) {
    if (topics.empty()) {
        PrintHelp();
        return kExitOk;
    }
    Command const *c = FindCommand(topics[0]);
    if (c == nullptr) throw UsageError("no command '" + topics[0] + "'");
    // Commands that make their own connection take no line options, so their usage line leaves
    // them out.
    char const *const line = (c->options & kOwnConnection) != 0 ? "" : "LINE [OPTIONS] ";
    std::printf("Usage: quelto %s%s\n\n%s", line, c->synopsis, c->help);
    return kExitOk;
}

// Names an option for an error message. When several bits are set, the first matching row of
// kOptions wins, so one stray option is reported at a time.
std::string OptionName(unsigned bit) {
    for (auto const &o : kOptions) {
        if ((o.stepOption & bit) != 0) return o.name;
    }
    return "?";
}

// Prepares every step before the line is touched.
std::vector<Action> PrepareSteps(Parsed const &p) {
    std::vector<Action> actions;
    // Collects the options of all commands, for the check of the defaults after the loop.
    unsigned accepted = 0;
    // The line settings go to every step's prepare function, so it can take the kind and speed of
    // the line into account while no handle exists yet.
    LineFacts facts;
    facts.tcp = p.line.tcp.has_value();
    facts.baud = p.line.baud;
    facts.parity = p.line.parity;
    facts.stop = p.line.stop;
    facts.timeoutMs = p.line.timeoutMs;
    facts.timeoutGiven = p.line.timeoutGiven;
    facts.delayMs = p.line.delayMs;
    for (Step const &step : p.steps) {
        if (step.words.empty()) throw UsageError("a command is missing around '+'");
        Command const *c = FindCommand(step.words[0]);
        if (c == nullptr) throw UsageError("unknown command '" + step.words[0] + "'");
        if ((c->options & kNeedsCom) != 0 && p.line.tcp) {
            throw UsageError(std::string(c->name) + " needs a COM port (--com N): a modem is not reached over --tcp");
        }
        // Bits that were given in this step but are missing from the command's set; defaults are
        // not among them, as BeginStep cleared theirs.
        if (unsigned const stray = step.options.given & ~c->options; stray != 0) {
            throw UsageError(OptionName(stray) + " does not apply to " + c->name);
        }
        std::vector<std::string> args(step.words.begin() + 1, step.words.end());
        // With addressAt 1, the argument list {X} becomes {X, address}. A negative position takes
        // no address, and one beyond the end is skipped, since inserting there would be undefined.
        if (p.address && c->addressAt >= 0 && static_cast<std::size_t>(c->addressAt) <= args.size()) {
            args.insert(args.begin() + c->addressAt, *p.address);
        }
        // Counted after the insertion, so an address from --addr counts like one typed in place.
        if (args.size() < c->minArgs || args.size() > c->maxArgs) {
            throw UsageError(std::string(args.size() < c->minArgs ? "too few" : "too many") +
                             " arguments; usage: quelto " + c->synopsis);
        }
        // A copy, because the parsed steps are const and the line facts still have to be added.
        StepOptions options = step.options;
        options.line = facts;
        // Every prepare call comes before the first action runs, so an exception for the last step
        // also keeps the first from starting.
        actions.push_back(c->prepare(args, options));
        accepted |= c->options;
    }
    // A default must suit at least one of the commands; one that suits none is refused instead of
    // being ignored.
    if (unsigned const stray = p.defaults.given & ~accepted; stray != 0) {
        throw UsageError(OptionName(stray) + " does not apply to these commands");
    }
    return actions;
}

// Both parts stay text, as Quelto_TcpIpEx takes strings.
struct TcpPeer {
    std::string host;
    std::string port;
};

// Splits at the last colon, so a host may contain colons: "::1:4001" gives host "::1" and port
// "4001". A missing colon or an empty host throws.
TcpPeer SplitPeer(std::string const &text) {
    auto const colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        throw UsageError("--tcp " + text + ": not HOST:PORT (the adapter's address or name, ':', its TCP port)");
    }
    TcpPeer peer{text.substr(0, colon), text.substr(colon + 1)};
    // Only checks the range, and refuses the empty port of "host:".
    ParseNumber(peer.port, kTcpPort, "PORT of --tcp");
    return peer;
}

// The library's code for a rate ParseBaud took.
char BaudCode(std::uint32_t rate) {
    for (auto const &b : kBauds) {
        if (b.rate == rate) return b.code;
    }
    // Not reached for a rate from ParseBaud, since kRates and kBauds list the same ten.
    return 0;
}

// Owns the handle and the COM port pointing for one run.
class Session {
public:
    Session() = default;
    // A copy would destroy the same handle a second time.
    Session(Session const &) = delete;
    Session &operator=(Session const &) = delete;
    // Runs on every return from Run once the session exists, after a failed Open too, and when a
    // step throws UsageError. The handle goes first, then the COM port pointing it was opened
    // through.
    ~Session() {
        Quelto_Destroy(handle_);
        UnpointCom();
    }

    // Sets the line up and opens it; on failure a message and false.
    bool Open(Line const &line) {
        // CheckLine must have passed before: without a peer, *line.com is read with no further
        // test, and SplitPeer has already accepted the same text.
        std::optional<TcpPeer> peer;
        char baud = 0;
        if (line.tcp) {
            peer = SplitPeer(*line.tcp);
        } else {
            baud = BaudCode(line.baud);
        }
        // The library reads QUELTO_COM_DIR when it opens the port: point first.
        if (line.device) {
            std::string why;
            if (!PointComAt(*line.com, *line.device, why)) return Fail("--device: " + why);
        }
        handle_ = Quelto_Create();
        if (handle_ == nullptr) return Fail("the library could not make a handle");
        bool configured = false;
        if (peer) {
            std::string const timeout = std::to_string(line.timeoutMs);
            configured = Quelto_TcpIpEx(handle_, peer->host.c_str(), peer->port.c_str(), timeout.c_str()) == 1;
        } else {
            // COM3 goes to Quelto_Setup as the character '3', COM12 to Quelto_SetupEx as the
            // number 12.
            unsigned const com = *line.com;
            // Quelto_Setup names COM1..COM9 by a character, Quelto_SetupEx any port by number.
            configured = (com >= 1 && com <= 9 ? Quelto_Setup(handle_, '0' + com, baud, line.stop, line.parity)
                                               : Quelto_SetupEx(handle_, com, baud, line.stop, line.parity)) == 1;
        }
        if (!configured) return Fail("cannot set up the line: " + LastFailure(handle_));
        if (Quelto_Connect(handle_) != 1) {
            // The code is fetched before anything is printed, so that the hint below speaks of the
            // failed connect.
            std::uint32_t const error = Quelto_LastFailure(handle_, nullptr, 0);
            Fail("cannot open the line: " + LastFailure(handle_));
            // What the library cannot know: where the port is, and what to do about it.
            return Fail(peer ? TcpHint(*line.tcp, error) : SerialHint(*line.com, error));
        }
        // Comes after the connect, as the option's help says, and only when --delay was given.
        if (line.delayMs) Quelto_Delay(handle_, *line.delayMs);
        return true;
    }

    // The session keeps ownership: steps may use the handle but must not destroy it, and it is of
    // no use once the session ends.
    QueltoHandle handle() const { return handle_; }

private:
    // A line of its own for each thing said; an empty hint says nothing.
    static bool Fail(std::string const &why) {
        if (!why.empty()) std::fprintf(stderr, "quelto: %s\n", why.c_str());
        // The constant result lets Open report and leave in one statement.
        return false;
    }
    QueltoHandle handle_ = nullptr;
};

// Makes sure that exactly one of --com and --tcp is given and that the other options suit it.
// Session::Open relies on this when it reads the optional fields.
void CheckLine(Line const &line) {
    if (line.com && line.tcp) throw UsageError("give --com or --tcp, not both");
    if (!line.com && !line.tcp) throw UsageError("no line: give --com N or --tcp HOST:PORT");
    if (line.tcp) {
        if (line.serialOptions) throw UsageError("--baud, --parity, --stop and --device are for --com");
        // Called for its errors only, so a bad HOST:PORT is a usage error before a session exists;
        // Open splits the text again.
        SplitPeer(*line.tcp);
    } else {
        if (line.timeoutGiven) throw UsageError("--timeout is for --tcp; use --delay on a COM port");
    }
}

// A command that connects by itself, in any of the steps.
bool OwnConnection(Parsed const &p) {
    return std::any_of(p.steps.begin(), p.steps.end(), [](Step const &step) {
        Command const *c = step.words.empty() ? nullptr : FindCommand(step.words[0]);
        return c != nullptr && (c->options & kOwnConnection) != 0;
    });
}

// Goes from cheap to costly: parse, help and version, trace, prepare, check the line, open, run.
// Help and version need no line, so they come before any demand for one. Returns the exit status;
// usage errors are thrown to main.
int Run(std::vector<std::string> const &argv) {
    Parsed const p = Parse(argv);
    // Passes on just the command word: "quelto poll 5 --help" shows the help of poll and ignores
    // the 5.
    if (p.help) return Help(p.steps.empty() ? Args{} : Args(p.steps[0].words).first(1));
    if (p.version) return PrintVersion();
    if (p.steps.empty()) throw UsageError("no command");
    // Drops the word "help" itself, so "quelto help" alone leaves no topic and prints the full
    // text.
    if (!p.steps[0].words.empty() && p.steps[0].words[0] == "help") return Help(Args(p.steps[0].words).subspan(1));
    if (p.line.trace) {
        // The library opens the trace quietly when it loads: a path it cannot
        // write is refused here, before anything runs.
        std::string why;
        if (p.line.trace->empty()) throw UsageError("--trace '': a file name (or stderr) is needed");
        // The word stderr names the stream, so it is not tested as a file.
        if (*p.line.trace != "stderr" && !CanAppendTo(*p.line.trace, why)) {
            std::fprintf(stderr, "quelto: --trace %s: cannot write the trace there: %s\n", p.line.trace->c_str(),
                         why.c_str());
            return kExitUsage;
        }
        // Again, without --trace FILE, with the library tracing from its load.
        std::vector<std::string> rest;
        // Both spellings are removed, or the second run would come back to this branch: {--com, 3,
        // --trace, t.log, poll, 5} becomes {--com, 3, poll, 5}. The steps are not prepared yet at
        // this point, so errors in them are left to that run.
        for (std::size_t i = 0; i < argv.size(); ++i) {
            std::string const &a = argv[i];
            if (a == "--trace") {
                ++i;
            } else if (!a.starts_with("--trace=")) {
                rest.push_back(a);
            }
        }
        return RunWithTrace(*p.line.trace, rest);
    }
    std::vector<Action> const steps = PrepareSteps(p);
    if (OwnConnection(p)) {
        if (steps.size() != 1) throw UsageError(p.steps[0].words[0] + " runs alone, not joined with '+'");
        Line const &line = p.line;
        // --timeout is missing from this test on purpose of its meaning: reset-adapter uses it for
        // its own waits.
        if (line.com || line.tcp || line.serialOptions || line.delayMs) {
            throw UsageError(p.steps[0].words[0] + " makes its own connection: no --com, --tcp or line options");
        }
        // No session is opened, so the action gets a null handle and connects by itself.
        return steps[0](nullptr);
    }
    CheckLine(p.line);
    Session session;
    // Open has already printed why it failed, so only the exit status is left to give.
    if (!session.Open(p.line)) return kExitUsage;
    for (auto const &step : steps) {
        MarkFailures(session.handle());
        // The first code other than kExitOk ends the run and becomes the exit status: if the
        // second of three steps fails, the third never starts.
        if (int const code = step(session.handle()); code != kExitOk) return code;
    }
    return kExitOk;
}
}  // namespace
}  // namespace quelto_tool

// Turns a UsageError from parsing, preparing or a step into a message and the usage exit status;
// other exceptions are not caught here.
int main(int argc, char **argv) {
    try {
        return quelto_tool::Run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (quelto_tool::UsageError const &e) {
        // Standard output may be buffered while stderr is not; flushing first keeps earlier
        // results ahead of the error message.
        std::fflush(stdout);
        std::fprintf(stderr, "quelto: %s\nTry 'quelto --help'.\n", e.what());
        return quelto_tool::kExitUsage;
    }
}
