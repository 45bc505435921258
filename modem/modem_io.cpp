#include "modem/modem_io.h"

#include <array>
#include <optional>

#include "link/tick_timer.h"
#include "link/transport.h"
#include "trace/trace.h"

namespace quelto {

namespace {
// The result words, in the order of their codes (from 1).
constexpr std::string_view kResultWordList = "OK|CONNECT|RING|NO CARRIER|ERROR|NO DIAL TONE|BUSY|NO ANSWER|CARRIER|";
constexpr std::size_t kResultWords = 9;

constexpr std::array<std::string_view, kResultWords> SplitWords() {
    std::array<std::string_view, kResultWords> words{};
    std::size_t from = 0;
    for (std::string_view &w : words) {
        std::size_t const bar = kResultWordList.find('|', from);
        w = kResultWordList.substr(from, bar - from);
        from = bar + 1;
    }
    return words;
}
constexpr auto kWords = SplitWords();
static_assert(kWords[3] == "NO CARRIER" && kWords[8] == "CARRIER");

constexpr std::uint32_t kCharacterPauseMs = 125;
constexpr std::uint32_t kGuardBeforeMs = 2000;
constexpr std::uint32_t kGuardAfterMs = 3000;
constexpr std::uint32_t kPatienceMs = 100;
// Quick reads of one byte before the line counts as ended.
constexpr int kReadTries = 4;
// Writes of one character (each already four tries on the link) before a
// command is given up: a closed port, or a handle on TCP/IP, takes nothing.
constexpr int kCharacterWrites = 4;

constexpr std::uint8_t kCr = 0x0D, kLf = 0x0A;

char Upper(char ch) { return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch; }

bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Upper(a[i]) != Upper(b[i])) return false;
    }
    return true;
}

bool IsLineEnd(std::uint8_t ch) { return ch == kCr || ch == kLf; }

// "+++" and "A/" go out with guard times of silence and no carriage return.
bool IsEscapeCommand(std::string_view command) { return command == "+++" || SameText(command, "A/"); }

void ShowInListBox(os::ListBox box, char const *text) {
    std::int32_t const count = os::ListBoxAdd(box, text);
    if (count > 0) os::ListBoxSelect(box, count - 1);
    os::ListBoxRedraw(box);
}

// One character out, then the pause; false when the port took nothing.
bool SendPaced(LinkContext &c, Transport const &link, std::uint8_t ch) {
    for (int i = 0; i < kCharacterWrites; ++i) {
        if (link.writeAll(c, &ch, 1, std::nullopt) == 1) {
            PauseMs(kCharacterPauseMs);
            return true;
        }
    }
    return false;
}

// Reads the modem's output byte by byte against the count the driver gave.
class LineReader {
public:
    LineReader(LinkContext &c, Transport const &link, std::uint32_t queued) : c_(c), link_(link), queued_(queued) {}

    std::uint32_t Queued() const { return queued_; }

    // The next byte, counted off; when none comes in a few quick tries, the
    // line has ended.
    std::uint8_t Next() {
        std::uint8_t ch = kCr;
        bool got = false;
        for (int i = 0; i < kReadTries && !got; ++i) {
            if (i > 0) os::YieldSlice();
            TickTimer none(0);  // what has arrived, without waiting
            got = link_.readUntil(c_, &ch, 1, none) == 1;
        }
        if (!got) ch = kCr;
        if (queued_ > 0) --queued_;
        return ch;
    }

    // Asks the driver again, and once more after a while when it holds nothing.
    void Recount() {
        queued_ = link_.inputQueued(c_);
        if (queued_ == 0) {
            PauseMs(kPatienceMs);
            queued_ = link_.inputQueued(c_);
        }
    }

private:
    LinkContext &c_;
    Transport const &link_;
    std::uint32_t queued_;
};
}  // namespace

ModemResult MatchResultWord(std::string_view lineStart) {
    for (std::size_t i = 0; i < kResultWords; ++i) {
        std::string_view const word = kWords[i];
        if (lineStart.size() >= word.size() && SameText(lineStart.substr(0, word.size()), word)) {
            return static_cast<ModemResult>(i + 1);
        }
    }
    return kModemNone;
}

char const *ModemResultMeaning(std::uint32_t code) {
    // The words are views into one text: each is copied once into a terminated text of its own.
    static constexpr auto kTexts = [] {
        std::array<std::array<char, 16>, kResultWords> texts{};
        for (std::size_t i = 0; i < kResultWords; ++i) {
            for (std::size_t j = 0; j < kWords[i].size(); ++j) texts[i][j] = kWords[i][j];
        }
        return texts;
    }();
    if (code == kModemNone) return "no result word";
    return code <= kResultWords ? kTexts[code - 1].data() : nullptr;
}

void LogToListBox(os::ListBox box, char const *text) {
    if (box == nullptr || text == nullptr || text[0] == 0) return;
    ShowInListBox(box, text);
}

void ModemATCmd(LinkContext &c, std::string_view text) {
    Transport const &link = SerialTransportOf(c);
    // Exchanges on this line now wait as long as a modem may take.
    c.modemMode = 1;
    ForgetExchange(c.exchange);
    link.clearInput(c);
    TraceEvent(&c, "modem", "command \"%.*s\"", static_cast<int>(text.size()), text.data());

    bool const escape = IsEscapeCommand(text);
    if (escape) PauseMs(kGuardBeforeMs);
    for (char const ch : text) {
        if (!SendPaced(c, link, static_cast<std::uint8_t>(ch))) {
            TraceEvent(&c, "modem", "the port takes nothing: command given up");
            return;
        }
    }
    if (escape) {
        PauseMs(kGuardAfterMs);
    } else if (!SendPaced(c, link, kCr)) {
        TraceEvent(&c, "modem", "the port takes nothing: command given up");
    }
}

ModemResult ModemEcho(LinkContext &c, char *line, std::uint32_t size) {
    // Without room for a character the line is still read, as into one byte.
    char none = 0;
    if (line == nullptr || size == 0) {
        line = &none;
        size = 1;
    }
    line[0] = 0;
    Transport const &link = SerialTransportOf(c);
    std::uint32_t queued = link.inputQueued(c);
    if (queued == 0) {
        PauseMs(kPatienceMs);
        queued = link.inputQueued(c);
        if (queued == 0) return kModemNone;
    }

    LineReader reader(c, link, queued);
    std::uint8_t ch = reader.Next();
    while (IsLineEnd(ch) && reader.Queued() != 0) ch = reader.Next();
    if (IsLineEnd(ch)) return kModemNone;
    // The first character may be the last one queued, like any other: the
    // rest of a line that trickles in is waited for, not cut off after it.
    if (reader.Queued() == 0) reader.Recount();

    std::uint32_t const room = size - 1;
    std::uint32_t stored = 0;
    auto store = [&](std::uint8_t b) {
        if (stored < room) line[stored++] = static_cast<char>(b);
    };
    for (;;) {
        store(ch);
        ch = reader.Next();
        if (reader.Queued() == 0 && !IsLineEnd(ch)) reader.Recount();
        if (reader.Queued() == 0 || IsLineEnd(ch)) {
            if (!IsLineEnd(ch)) {
                if (stored < room) {
                    store(ch);
                } else {
                    link.unread(c, ch);
                }
            }
            break;
        }
        if (stored == room) {
            // The buffer is full: the byte begins the next line instead of being lost.
            link.unread(c, ch);
            break;
        }
    }
    line[stored] = 0;
    std::size_t const looked = stored < kResultWordRoom ? stored : kResultWordRoom;
    ModemResult const result = MatchResultWord(std::string_view(line, looked));
    TraceEvent(&c, "modem", "line \"%s\": %u", line, static_cast<unsigned>(result));
    return result;
}

}  // namespace quelto
