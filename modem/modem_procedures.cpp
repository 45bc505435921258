#include "modem/modem_procedures.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "link/tick_timer.h"
#include "trace/failure.h"
#include "trace/trace.h"

namespace quelto {

namespace {
constexpr std::uint32_t kAttentionWaitMs = 5000;  // for a result after "AT"
constexpr std::uint32_t kRestAfterTryMs = 5000;   // after a dial try that did not connect
constexpr std::uint32_t kHangUpStageMs = 5000;    // the command before "+++", and "+++" itself
constexpr std::uint32_t kListenMs = 2000;         // for a ring
constexpr std::size_t kDialTextLimit = 254;
constexpr int kAnswerTries = 3;

constexpr std::string_view kAttention = "AT";
constexpr std::string_view kAnswer = "ATA";
constexpr std::string_view kEscape = "+++";

// Logs the whole command, then sends it.
void Send(LinkContext &c, ModemDialogue const &d, std::string_view command) {
    // The copy supplies the terminating zero the list box needs; a view into the dial text or the
    // hang-up text has none of its own.
    std::string const text(command);
    LogToListBox(d.box, text.c_str());
    ModemATCmd(c, command);
}

// One line into the caller's buffer, and into the list box unless empty.
ModemResult ReadLine(LinkContext &c, ModemDialogue const &d) {
    ModemResult const r = ModemEcho(c, d.line, d.size);
    LogToListBox(d.box, d.line);
    return r;
}

bool Empty(ModemDialogue const &d) { return d.line[0] == 0; }

// A procedure that did not get the answer it needs: what the modem said, or that it said nothing in time.
void NoteUnanswered(LinkContext &c, std::string_view what, ModemResult code, std::uint32_t waitMs) {
    int const n = static_cast<int>(what.size() < 80 ? what.size() : 80);
    if (code == kModemNone) {
        NoteFailure(c, FailedStep::ModemSilent, 0, waitMs, "modem %.*s", n, what.data());
    } else {
        NoteFailure(c, FailedStep::ModemAnswer, 0, code, "modem %.*s: it answered %s", n, what.data(),
                    ModemResultMeaning(code));
    }
}

struct Tries {
    bool connected;
    ModemResult tried;  // what the last try's own wait brought
};

// The tries of a dial or an answer: the command and a wait of the call's
// limit each; "CONNECT" ends them, else "AT" and its wait, and a rest after
// it when it was answered and rest is asked for. Connected also when the
// last wait after "AT" brought "CONNECT".
Tries TryToConnect(LinkContext &c, ModemDialogue const &d, std::uint32_t limitMs, std::string_view command, int rounds,
                   char const *what, bool rest) {
    ModemResult code = kModemNone;
    ModemResult tried = kModemNone;
    for (int i = 0; i < rounds; ++i) {
        Send(c, d, command);
        code = AwaitModemResult(c, d, limitMs, AwaitRule::AnyWord);
        tried = code;
        TraceEvent(&c, "modem", "%s try %d of %d: %u", what, i + 1, rounds, static_cast<unsigned>(code));
        if (code == kModemConnect) return {true, tried};
        Send(c, d, kAttention);
        code = AwaitModemResult(c, d, kAttentionWaitMs, AwaitRule::AnyWord);
        if (rest && code != kModemNone) PauseMs(kRestAfterTryMs);
    }
    return {code == kModemConnect, tried};
}
}  // namespace

// The limit covers the whole wait, but it is checked after a read, so even a limit of 0 reads
// once. When time runs out, the word of the unfinished pass is still returned, whatever the rule.
ModemResult AwaitModemResult(LinkContext &c, ModemDialogue const &d, std::uint32_t limitMs, AwaitRule rule) {
    TickTimer timer(limitMs);
    for (;;) {
        ModemResult code = kModemNone;
        bool reached = false;
        // A pass: lines until one read comes back empty; a later word replaces an earlier one.
        for (;;) {
            // A line without a result word, such as an echoed command, leaves the code alone:
            // "RING", "ATA", "CONNECT" in one pass gives kModemConnect.
            if (ModemResult const r = ReadLine(c, d); r != kModemNone) code = r;
            reached = timer.Expired();
            if (Empty(d) || reached) break;
        }
        bool const done = rule == AwaitRule::AnyWord ? code != kModemNone : code == kModemOk;
        if (done || reached) return code;
    }
}

std::uint16_t ModemInit(LinkContext &c, std::uint32_t limitMs, ModemDialogue const &d, char const *command) {
    Send(c, d, command);
    ModemResult const code = AwaitModemResult(c, d, limitMs, AwaitRule::AnyWord);
    TraceEvent(&c, "modem", "init: %u", static_cast<unsigned>(code));
    if (code == kModemOk) return 1;
    NoteUnanswered(c, "init " + std::string(command), code, limitMs);
    return 0;
}

std::uint16_t ModemDial(LinkContext &c, std::uint32_t limitMs, ModemDialogue const &d, char const *prefix,
                        char const *number, std::uint32_t tries) {
    std::string_view const p = prefix != nullptr ? prefix : "";
    std::string_view const n = number != nullptr ? number : "";
    if (p.size() + n.size() > kDialTextLimit) {
        TraceEvent(&c, "modem", "dial text of %lu characters: not dialled",
                   static_cast<unsigned long>(p.size() + n.size()));
        NoteFailure(c, FailedStep::SetupRefused, 0, 0, "the dial text has %lu characters, at most %lu",
                    static_cast<unsigned long>(p.size() + n.size()), static_cast<unsigned long>(kDialTextLimit));
        return 0;
    }
    char text[kDialTextLimit + 1];
    std::copy(p.begin(), p.end(), text);
    std::copy(n.begin(), n.end(), text + p.size());
    std::string_view const dial(text, p.size() + n.size());

    auto const count = static_cast<std::uint16_t>(tries);
    Tries const t = TryToConnect(c, d, limitMs, dial, count == 0 ? 1 : count, "dial", true);
    if (t.connected) return 1;
    NoteUnanswered(c, "dial " + std::string(dial) + ": no CONNECT", t.tried, limitMs);
    return 0;
}

std::uint16_t ModemHangUp(LinkContext &c, std::uint32_t limitMs, ModemDialogue const &d, char const *text) {
    std::string_view const t = text != nullptr ? text : "";
    std::size_t const at = t.find(kEscape);
    std::string_view const before = t.substr(0, at);
    ModemResult code = kModemNone;
    if (!before.empty()) {
        Send(c, d, before);
        code = AwaitModemResult(c, d, kHangUpStageMs, AwaitRule::AnyWord);
    }
    if (at != std::string_view::npos) {
        Send(c, d, kEscape);
        code = AwaitModemResult(c, d, kHangUpStageMs, AwaitRule::AnyWord);
        Send(c, d, t.substr(at + kEscape.size()));
        code = AwaitModemResult(c, d, limitMs, AwaitRule::UntilOk);
    }
    TraceEvent(&c, "modem", "hang up: %u", static_cast<unsigned>(code));
    if (code == kModemOk) return 1;
    NoteUnanswered(c, "hang-up " + std::string(t), code, limitMs);
    return 0;
}

std::uint16_t ModemWaitForCall(LinkContext &c, std::uint32_t limitMs, ModemDialogue const &d) {
    // Listens at least this long, and on while lines keep coming, but no
    // longer than the call's limit: a modem that never falls quiet must not
    // hold the call.
    TickTimer listening(kListenMs);
    TickTimer bound(std::max(kListenMs, limitMs));
    ModemResult heard = kModemNone;
    for (;;) {
        if (ModemResult const r = ReadLine(c, d); r != kModemNone) heard = r;
        if ((Empty(d) && listening.Expired()) || bound.Expired()) break;
    }
    if (heard != kModemRing) {
        NoteUnanswered(c, "answer: no RING", heard, kListenMs);
        return 0;
    }
    TraceEvent(&c, "modem", "ring heard: answering");
    Tries const t = TryToConnect(c, d, limitMs, kAnswer, kAnswerTries, "answer", false);
    if (t.connected) return 1;
    NoteUnanswered(c, "answer ATA: no CONNECT", t.tried, limitMs);
    return 0;
}

}  // namespace quelto
