// The modem subcommands: each one runs a modem call of the library, and
// every command and every line of the modem is printed as it happens, marked
// by its direction.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "tool.h"

namespace quelto_tool {

namespace {
// Splits each modem command into checking and running. PrepareModem checks the words and options
// at once and throws UsageError on a bad one; the Action it returns does the work later, on the
// handle it is given. Most actions make one library call with a DialogueBox to print the dialogue,
// while At sends the command and reads the lines itself. Both ways end in Done or Failed, which
// print the outcome and give the exit code.
constexpr std::uint32_t kLineRoom = 256;
// What the modem's dial command line can hold.
constexpr std::size_t kDialTextLimit = 254;

std::string Word(unsigned code) { return ResultWords(QUELTO_RESULT_MODEM, code); }

void Print(std::string const &text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

constexpr char kSent[] = "-> ";
constexpr char kHeard[] = "<- ";

// The list box gets the commands and the modem's lines alike. The library
// logs a command just before it goes out, so a line that is one of the
// step's commands was sent, unless it comes right after that same command:
// then it is the modem's echo.
struct Dialogue {
    std::vector<std::string> commands;
    std::string last;
    bool lastSent = false;
} g_dialogue;

// The commands the step's call will send.
void Expect(std::vector<std::string> commands) {
    commands.erase(std::remove(commands.begin(), commands.end(), std::string()), commands.end());
    g_dialogue = Dialogue{std::move(commands), {}, false};
}

int Done(std::string const &what, std::string const &how) {
    Print(what + ": " + how + "\n");
    return kExitOk;
}

// The call's own record of why, when it noted one.
int CallFailed(QueltoHandle h, std::string const &what, std::uint32_t before, std::string why = {}) {
    std::string const record = NewFailure(h, before);
    if (!record.empty()) why += (why.empty() ? "" : ": ") + record;
    return Failed(what, why.empty() ? "failed" : why, true);
}

std::uint32_t Limit(StepOptions const &options, std::uint32_t fallback) {
    // limitMs has a default of its own, so limitSet is what tells a limit the user gave from none.
    return options.limitSet ? options.limitMs : fallback;
}

// One command, then its lines until a result word and a quiet read, or the limit.
int At(QueltoHandle h, std::string const &command, std::uint32_t limitMs) {
    Print(kSent + command + "\n");
    Quelto_ModemATCmd(h, command.c_str());
    auto const start = std::chrono::steady_clock::now();
    auto const reached = [&] { return std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(limitMs); };
    char line[kLineRoom];
    unsigned word = 0;
    for (bool end = false; !end;) {
        unsigned pass = 0;
        bool quiet = false;
        while (!quiet && !(end = reached())) {
            if (unsigned const code = Quelto_ModemEcho(h, line, sizeof line); code != 0) pass = code;
            quiet = line[0] == 0;
            if (!quiet) Print(kHeard + std::string(line) + "\n");
        }
        if (pass != 0) {
            word = pass;
            end = true;
        }
    }
    if (word == 0) return Failed("modem at", "no result word within " + std::to_string(limitMs) + " ms", true);
    if (word != 1 && word != 2) return Failed("modem at", "the modem answered " + Word(word), true);
    return Done("modem at", Word(word));
}
}  // namespace

void ShowDialogueLine(char const *text) {
    Dialogue &d = g_dialogue;
    std::string const line = text;
    bool const command = std::find(d.commands.begin(), d.commands.end(), line) != d.commands.end();
    bool const sent = command && !(d.lastSent && d.last == line);
    Print((sent ? kSent : kHeard) + line + "\n");
    d.last = line;
    d.lastSent = sent;
}

Action PrepareModem(Args args, StepOptions const &options) {
    std::string const verb = args[0];
    bool const hasArg = args.size() > 1;
    std::string const arg = hasArg ? args[1] : "";
    if (verb != "dial" && (options.given & (kOptPrefix | kOptTries)) != 0) {
        throw UsageError("--prefix and --tries are for modem dial");
    }
    if (verb == "init") {
        std::string const command = hasArg ? arg : "ATZ";
        std::uint32_t const limit = Limit(options, 5000);
        return [=](QueltoHandle h) {
            DialogueBox box;
            char line[kLineRoom];
            Expect({command});
            std::uint32_t const before = FailuresNoted(h);
            if (Quelto_ModemInit(h, limit, box.Handle(), line, sizeof line, command.c_str()) == 1) {
                return Done("modem init", "OK");
            }
            return CallFailed(h, "modem init", before);
        };
    }
    if (verb == "dial") {
        if (!hasArg) throw UsageError("modem dial needs a NUMBER");
        std::string const prefix = options.prefix;
        if (prefix.size() + arg.size() > kDialTextLimit) {
            throw UsageError("the dial text has " + std::to_string(prefix.size() + arg.size()) +
                             " characters; a modem takes at most " + std::to_string(kDialTextLimit));
        }
        std::uint32_t const tries = options.tries;
        std::uint32_t const limit = Limit(options, 60000);
        return [=](QueltoHandle h) {
            DialogueBox box;
            char line[kLineRoom];
            Expect({prefix + arg, "AT"});
            std::uint32_t const before = FailuresNoted(h);
            if (Quelto_ModemDialEx(h, limit, box.Handle(), line, sizeof line, prefix.c_str(), arg.c_str(), tries) ==
                1) {
                return Done("modem dial", "connected");
            }
            return CallFailed(
                h, "modem dial", before,
                "no connection after " + std::to_string(tries == 0 ? 1 : tries) + (tries > 1 ? " tries" : " try"));
        };
    }
    if (verb == "answer") {
        if (hasArg) throw UsageError("modem answer takes no argument");
        std::uint32_t const limit = Limit(options, 30000);
        return [=](QueltoHandle h) {
            DialogueBox box;
            char line[kLineRoom];
            Expect({"ATA"});
            std::uint32_t const before = FailuresNoted(h);
            if (Quelto_ModemWaitForCall(h, limit, box.Handle(), line, sizeof line) == 1) {
                return Done("modem answer", "connected");
            }
            return CallFailed(h, "modem answer", before, "no call answered");
        };
    }
    if (verb == "hangup") {
        std::string const text = hasArg ? arg : "+++ATH0";
        std::uint32_t const limit = Limit(options, 5000);
        return [=](QueltoHandle h) {
            DialogueBox box;
            char line[kLineRoom];
            // "+++" and the command around it each go on their own.
            std::size_t const escape = text.find("+++");
            Expect(escape == std::string::npos
                       ? std::vector<std::string>{text}
                       : std::vector<std::string>{text.substr(0, escape), "+++", text.substr(escape + 3)});
            std::uint32_t const before = FailuresNoted(h);
            if (Quelto_ModemHangUp(h, limit, box.Handle(), line, sizeof line, text.c_str()) == 1) {
                return Done("modem hangup", "OK");
            }
            return CallFailed(h, "modem hangup", before);
        };
    }
    if (verb == "at") {
        if (!hasArg) throw UsageError("modem at needs a COMMAND");
        std::uint32_t const limit = Limit(options, 5000);
        return [=](QueltoHandle h) { return At(h, arg, limit); };
    }
    throw UsageError("unknown modem command '" + verb + "'; they are init, dial, answer, hangup, at");
}

}  // namespace quelto_tool
