#include "modem/modem_procedures.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "include/quelto.h"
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
}  // namespace

ModemResult AwaitModemResult(LinkContext &c, ModemDialogue const &d, std::uint32_t limitMs, AwaitRule rule) {
    TickTimer timer(limitMs);
    for (;;) {
        ModemResult code = kModemNone;
        bool reached = false;
        // A pass: lines until one read comes back empty; a later word replaces an earlier one.
        for (;;) {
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
    int const rounds = count == 0 ? 1 : count;
    ModemResult code = kModemNone;
    ModemResult dialled = kModemNone;  // what the last try itself brought
    for (int i = 0; i < rounds; ++i) {
        Send(c, d, dial);
        code = AwaitModemResult(c, d, limitMs, AwaitRule::AnyWord);
        dialled = code;
        TraceEvent(&c, "modem", "dial try %d of %d: %u", i + 1, rounds, static_cast<unsigned>(code));
        if (code == kModemConnect) return 1;
        Send(c, d, kAttention);
        code = AwaitModemResult(c, d, kAttentionWaitMs, AwaitRule::AnyWord);
        if (code != kModemNone) PauseMs(kRestAfterTryMs);
    }
    if (code == kModemConnect) return 1;
    NoteUnanswered(c, "dial " + std::string(dial) + ": no CONNECT", dialled, limitMs);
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
    // Listens at least this long, and on while lines keep coming.
    TickTimer listening(kListenMs);
    ModemResult heard = kModemNone;
    for (;;) {
        if (ModemResult const r = ReadLine(c, d); r != kModemNone) heard = r;
        if (Empty(d) && listening.Expired()) break;
    }
    if (heard != kModemRing) {
        NoteUnanswered(c, "answer: no RING", heard, kListenMs);
        return 0;
    }
    TraceEvent(&c, "modem", "ring heard: answering");
    ModemResult code = kModemNone;
    ModemResult answered = kModemNone;  // what the last ATA itself brought
    for (int i = 0; i < kAnswerTries; ++i) {
        Send(c, d, kAnswer);
        code = AwaitModemResult(c, d, limitMs, AwaitRule::AnyWord);
        answered = code;
        TraceEvent(&c, "modem", "answer try %d: %u", i + 1, static_cast<unsigned>(code));
        if (code == kModemConnect) return 1;
        Send(c, d, kAttention);
        code = AwaitModemResult(c, d, kAttentionWaitMs, AwaitRule::AnyWord);
    }
    if (code == kModemConnect) return 1;
    NoteUnanswered(c, "answer ATA: no CONNECT", answered, limitMs);
    return 0;
}

}  // namespace quelto

using namespace quelto;

namespace {
// The caller's list box and buffer; without a buffer, lines are read as into one byte.
struct Dialogue {
    char none = 0;
    ModemDialogue d;
    Dialogue(void *box, char *line, std::uint32_t size)
        : d{box, line != nullptr && size != 0 ? line : &none, line != nullptr && size != 0 ? size : 1} {}
};
}  // namespace

extern "C" {

uint16_t QUELTO_CALL Quelto_ModemInit(QueltoHandle handle, uint32_t limitMs, void *listBox, char *line, uint32_t size,
                                      char const *command) {
    if (handle == nullptr) return 0;
    return ModemInit(*Context(handle), limitMs, Dialogue(listBox, line, size).d, command != nullptr ? command : "");
}

uint16_t QUELTO_CALL Quelto_ModemDialEx(QueltoHandle handle, uint32_t limitMs, void *listBox, char *line, uint32_t size,
                                        char const *prefix, char const *number, uint32_t tries) {
    if (handle == nullptr) return 0;
    return ModemDial(*Context(handle), limitMs, Dialogue(listBox, line, size).d, prefix, number, tries);
}

uint16_t QUELTO_CALL Quelto_ModemDial(QueltoHandle handle, uint32_t limitMs, void *listBox, char *line, uint32_t size,
                                      char const *prefix, char const *number) {
    if (handle == nullptr) return 0;
    return ModemDial(*Context(handle), limitMs, Dialogue(listBox, line, size).d, prefix, number, 3);
}

uint16_t QUELTO_CALL Quelto_ModemHangUp(QueltoHandle handle, uint32_t limitMs, void *listBox, char *line, uint32_t size,
                                        char const *text) {
    if (handle == nullptr) return 0;
    return ModemHangUp(*Context(handle), limitMs, Dialogue(listBox, line, size).d, text);
}

uint16_t QUELTO_CALL Quelto_ModemWaitForCall(QueltoHandle handle, uint32_t limitMs, void *listBox, char *line,
                                             uint32_t size) {
    if (handle == nullptr) return 0;
    return ModemWaitForCall(*Context(handle), limitMs, Dialogue(listBox, line, size).d);
}

}  // extern "C"
