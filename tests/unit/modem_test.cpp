// The modem calls on a scripted modem in virtual time, standing in for the
// handle's line: the result words, the line rules, the pacing of commands,
// the passes of a wait and the dialogues of the procedures, checked byte by
// byte, pause by pause and list box line by list box line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "include/quelto.h"
#include "link/held_input.h"
#include "link/reply_wait.h"
#include "link/serial_link.h"
#include "modem/modem_io.h"
#include "modem/modem_procedures.h"
#include "platform/os.h"
#include "tests/list_box.h"
#include "tests/unit/handle.h"
#include "tests/unit/scripted_modem.h"

using namespace quelto;
using scripted::ScriptedModem;
using scripted::Text;

namespace {
// What one call of ModemEcho gave. The defaulted comparison lets a test compare whole vectors of
// successive reads at once.
struct Read {
    std::string line;
    unsigned code;
    bool operator==(Read const &) const = default;
};
// googletest picks this up to print a mismatch as the line and its code.
std::ostream &operator<<(std::ostream &o, Read const &r) { return o << '"' << r.line << "\" " << r.code; }

// The buffer starts as '#' instead of zeros, so a line left without its terminator shows up as
// stray characters. The spare element keeps the vector from being empty at any size.
Read Echo(TestHandle const &h, std::uint32_t size = 64) {
    std::vector<char> line(size + 1, '#');
    unsigned const code = ModemEcho(h.c(), line.data(), size);
    return {line.data(), code};
}

// A dialogue into a buffer of 64 bytes, with the scripted modem's list box.
struct Dialogue {
    // d points into this object's own line, so a copied Dialogue would still write into the buffer
    // of the first.
    explicit Dialogue(ScriptedModem &m) : d{m.Box(), line, sizeof line} {}
    // A text that no script sends, so a test can tell a buffer never touched from one that was
    // emptied.
    char line[64] = "unread";
    ModemDialogue d;
};

std::string Repeat(std::string const &s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

using Lines = std::vector<std::string>;
}  // namespace

TEST(ModemWords, ALineIsNamedByTheFirstWordItBeginsWith) {
    struct Case {
        char const *line;
        ModemResult code;
    };
    // Case is ignored and text after the word does not matter, so "OKAY" is OK. The word itself
    // must be complete and start the line: "CONN", "BUS Y" and " OK" name nothing.
    Case const cases[] = {
        {"OK", kModemOk},
        {"ok", kModemOk},
        {"OKAY", kModemOk},
        {"CONNECT 9600", kModemConnect},
        {"Connect 19200", kModemConnect},
        {"RINGING", kModemRing},
        {"NO CARRIER", kModemNoCarrier},  // tested before "CARRIER"
        {"ERROR", kModemError},
        {"NO DIAL TONE", kModemNoDialTone},
        {"BUSY", kModemBusy},
        {"no answer", kModemNoAnswer},
        {"CARRIER 2400", kModemCarrier},
        {"", kModemNone},
        {"O", kModemNone},
        {"CONN", kModemNone},
        {"NO DIAL TON", kModemNone},
        {" OK", kModemNone},
        {"ATDT5551234", kModemNone},
        {"BUS Y", kModemNone},
    };
    for (Case const &k : cases) EXPECT_EQ(MatchResultWord(k.line), k.code) << k.line;
}

TEST(ModemEcho, LineEndsBufferSizesAndWhatIsLeftForTheNextCall) {
    struct Case {
        char const *what;
        std::string arrived;
        std::uint32_t size;
        std::vector<Read> reads;  // successive calls
    };
    // The codes are ModemResult values, 0 for no word; the rows show 1 for OK, 2 for CONNECT, 3
    // for RING, 4 for NO CARRIER, 6 for NO DIAL TONE and 9 for CARRIER. Line ends before a text
    // are skipped, so the line feed left after "OK\r" gives an empty read and not an empty line. A
    // size counts the terminator: 13 bytes hold 12 characters, just enough for "NO DIAL TONE".
    Case const cases[] = {
        {"framed result", "\r\nOK\r\n", 64, {{"OK", 1}, {"", 0}, {"", 0}}},
        {"as it came", "Connect 19200\r\n", 64, {{"Connect 19200", 2}, {"", 0}}},
        {"two lines", "\r\nNO CARRIER\r\n\r\nCARRIER 2400\r\n", 64, {{"NO CARRIER", 4}, {"CARRIER 2400", 9}, {"", 0}}},
        {"line feeds alone", "RINGING\nNO DIAL TONE\n", 64, {{"RINGING", 3}, {"NO DIAL TONE", 6}, {"", 0}}},
        {"only line ends", "\r\n\r\n", 64, {{"", 0}, {"", 0}}},
        {"no line end", "OK", 64, {{"OK", 1}, {"", 0}}},
        {"echo", "ATDT5551234\r", 64, {{"ATDT5551234", 0}}},
        // A full buffer: the next character begins the next line.
        {"5 bytes", "CONNECT 9600\r\n", 5, {{"CONN", 0}, {"ECT ", 0}, {"9600", 0}, {"", 0}}},
        {"13 bytes", "CONNECT 9600\r\n", 13, {{"CONNECT 9600", 2}, {"", 0}}},
        {"13 bytes, longest word", "NO DIAL TONE\r\n", 13, {{"NO DIAL TONE", 6}, {"", 0}}},
        {"13 bytes, long line", "CONNECT 115200/ARQ\r\n", 13, {{"CONNECT 1152", 2}, {"00/ARQ", 0}, {"", 0}}},
        {"2 bytes", "OK\r\n", 2, {{"O", 0}, {"K", 0}, {"", 0}}},
        // Room for nothing: each call uses up a character, none is stored.
        {"1 byte", "OK\r\n", 1, {{"", 0}, {"", 0}, {"", 0}}},
    };
    for (Case const &k : cases) {
        TestHandle const h;
        // The modem works on the context that h owns, so it is declared second and destroyed
        // first. A fresh pair for each row keeps leftover input out of the next.
        ScriptedModem m(h.c());
        m.Arrive(k.arrived);
        std::vector<Read> got;
        for (std::size_t i = 0; i < k.reads.size(); ++i) got.push_back(Echo(h, k.size));
        EXPECT_EQ(got, k.reads) << k.what;
        // The listed reads must use up everything that arrived, line ends included.
        EXPECT_EQ(m.Waiting(), 0u) << k.what;
    }
}

TEST(ModemEcho, PatienceForOutputThatIsLateOrSlow) {
    struct Case {
        char const *what;
        std::vector<Text> arriving;
        std::vector<Read> reads;
        std::uint64_t endsAtMs;
    };
    // Times are virtual. A read that finds nothing waits 100 ms and looks once more, so text due
    // at 50 is returned at 100. In "dry twice" the read gets "CON", waits until 100, finds nothing
    // new and returns it; the next waits until 200 and gets the "NECT" of 150.
    Case const cases[] = {
        {"nothing", {}, {{"", 0}}, 100},
        {"within the patience", {{50, "\r\nOK\r\n"}}, {{"OK", 1}}, 100},
        {"after it", {{150, "\r\nOK\r\n"}}, {{"", 0}, {"OK", 1}}, 200},
        // The input runs dry within the line: asked again after 100 ms.
        {"slow line", {{0, "CON"}, {60, "NECT 2400\r\n"}}, {{"CONNECT 2400", 2}}, 100},
        // Also when the first character is the last one queued.
        {"first character alone", {{0, "\r\nO"}, {30, "K\r\n"}}, {{"OK", 1}}, 100},
        {"dry twice", {{0, "CON"}, {150, "NECT\r\n"}}, {{"CON", 0}, {"NECT", 0}}, 200},
    };
    for (Case const &k : cases) {
        TestHandle const h;
        ScriptedModem m(h.c());
        for (Text const &t : k.arriving) m.Arrive(t.bytes, t.afterMs);
        std::vector<Read> got;
        for (std::size_t i = 0; i < k.reads.size(); ++i) got.push_back(Echo(h));
        EXPECT_EQ(got, k.reads) << k.what;
        EXPECT_EQ(m.Now(), k.endsAtMs) << k.what << ": " << m.Trace();
    }
}

TEST(ModemEcho, ABufferOfNothingIsReadAsOneByte) {
    TestHandle const h;
    ScriptedModem m(h.c());
    m.Arrive("OK\r\n");
    // With size 0 the null pointer must not be written to, yet the call still uses up a character
    // of the input.
    EXPECT_EQ(ModemEcho(h.c(), nullptr, 0), kModemNone);
    char line[4] = "xyz";
    EXPECT_EQ(ModemEcho(h.c(), line, 0), kModemNone);
    // Size 0 leaves no room even for a terminator, so the old text stays.
    EXPECT_STREQ(line, "xyz");
}

TEST(ModemEcho, APortThatIsNotOpenGivesNothingAfterThePatience) {
    TestHandle const h;  // the real serial link, never connected
    char line[16] = "old";
    // No scripted modem is attached here, so the wait is real and measured on the system's clock
    // in milliseconds.
    double const start = static_cast<double>(os::MonotonicNs()) / 1e6;
    EXPECT_EQ(ModemEcho(h.c(), line, sizeof line), kModemNone);
    double const took = static_cast<double>(os::MonotonicNs()) / 1e6 - start;
    // With room for a terminator the old text is cleared even though nothing was read.
    EXPECT_STREQ(line, "");
    // The lower bound is the patience itself, and the upper one leaves a busy machine 500 ms of
    // slack.
    EXPECT_GE(took, 100);
    EXPECT_LT(took, 600);
}

TEST(ModemCommand, BytesPacingAndGuardTimes) {
    struct Case {
        char const *command;
        char const *trace;
    };
    // Each character is followed by a pause of 125 ms, the closing carriage return included, so
    // "ATZ" takes 4 times 125, or 500 ms. The escapes "+++", "a/" and "A/" get 2000 ms of silence
    // before and 3000 after, and no carriage return, which would break the silence they need.
    Case const cases[] = {
        {"ATZ", "purge | write A | pause 125 | write T | pause 125 | write Z | pause 125 | write \\r | pause 125"},
        {"+++", "purge | pause 2000 | write + | pause 125 | write + | pause 125 | write + | pause 125 | pause 3000"},
        {"a/", "purge | pause 2000 | write a | pause 125 | write / | pause 125 | pause 3000"},
        {"A/", "purge | pause 2000 | write A | pause 125 | write / | pause 125 | pause 3000"},
        {"", "purge | write \\r | pause 125"},
        // Only the whole text is an escape.
        {"++", "purge | write + | pause 125 | write + | pause 125 | write \\r | pause 125"},
        {"A/ ", "purge | write A | pause 125 | write / | pause 125 | write   | pause 125 | write \\r | pause 125"},
    };
    for (Case const &k : cases) {
        TestHandle const h;
        ScriptedModem m(h.c());
        ModemATCmd(h.c(), k.command);
        EXPECT_EQ(m.Trace(), k.trace) << k.command;
    }
}

TEST(ModemCommand, APortThatTakesNothingEndsTheCommand) {
    {
        TestHandle const h;
        ScriptedModem m(h.c());
        m.TakeNothing();
        ModemATCmd(h.c(), "ATZ");
        // The four failures are tries at the first character, not one for each character of
        // "ATZ\r": "+++" below, sent without a carriage return, fails four times as well. No pause
        // follows a failed write.
        EXPECT_EQ(m.Trace(), "purge | write failed | write failed | write failed | write failed");
        ModemATCmd(h.c(), "+++");
        // Timed(5) leaves out the five entries of the ATZ above. The guard time before the escape
        // is still spent, but the 3000 ms after it are not, since nothing was sent.
        EXPECT_EQ(m.Timed(5),
                  "0 purge | 0 pause 2000 | 2000 write failed | 2000 write failed | 2000 write failed | "
                  "2000 write failed");
    }
    // The real link: a port never opened, and a handle on TCP/IP.
    TestHandle const closed;
    TestHandle const tcp;
    ASSERT_EQ(Quelto_TcpIpEx(tcp.h, "127.0.0.1", "4001", "100"), 1);
    // Neither handle has a script, so a command that went on pacing without a line would show in
    // real time.
    for (TestHandle const *h : {&closed, &tcp}) {
        double const start = static_cast<double>(os::MonotonicNs()) / 1e6;
        Quelto_ModemATCmd(h->h, "ATDT5551234");
        double const took = static_cast<double>(os::MonotonicNs()) / 1e6 - start;
        EXPECT_LT(took, 300) << "a paced command of 12 characters takes 1500 ms";
    }
}

TEST(ModemCommand, PutsTheLineInModemModeAndEndsTheExchangeState) {
    TestHandle const h;
    ASSERT_EQ(Quelto_Setup(h.h, '1', '7', '1', 'N'), 1);
    EXPECT_EQ(DefaultReplyWaitMs(h.c()), 2300u);
    // Traces of an earlier exchange are planted by hand, so that the command has something to
    // clear.
    h.c().exchange.lastCommand = 'L';
    h.c().exchange.replyStage = 'Y';
    h.c().exchange.replyLength = 5;
    ScriptedModem m(h.c());
    ModemATCmd(h.c(), "AT");
    EXPECT_EQ(h.c().modemMode, 1);
    EXPECT_EQ(h.c().exchange.lastCommand, 0);
    EXPECT_EQ(h.c().exchange.replyStage, 0);
    EXPECT_EQ(h.c().exchange.replyLength, 0);
    EXPECT_EQ(DefaultReplyWaitMs(h.c()), 7000u);
    std::uint32_t wait = 0;
    // The result 1 says that no override is set: the 7000 is the modem line's default, which took
    // the place of the 2300 for 9600 baud.
    EXPECT_EQ(Quelto_DelayEx(h.h, &wait), 1u);
    EXPECT_EQ(wait, 7000u);
}

TEST(ModemCommand, ThePurgeKeepsWhatIsStillOnItsWay) {
    TestHandle const h;
    ScriptedModem m(h.c());
    m.Arrive("\r\nRING\r\n");     // there before the command: gone
    m.Arrive("\r\nOK\r\n", 100);  // answering it: kept
    // Sending "AT" and its carriage return takes 3 times 125 ms, so the answer due at 100 arrives
    // while the command is still being paced, after the purge at 0.
    ModemATCmd(h.c(), "AT");
    EXPECT_EQ(Echo(h), (Read{"OK", 1}));
}

TEST(ModemLog, NothingForANullBoxOrAnEmptyText) {
    list_box::ListBox box;
    ASSERT_NE(box.Handle(), nullptr);
    LogToListBox(nullptr, "ATZ");  // on POSIX, a null record would be used, and fail
    LogToListBox(box.Handle(), "");
    LogToListBox(box.Handle(), nullptr);
    LogToListBox(box.Handle(), "ATZ");
    EXPECT_EQ(box.Entries(), Lines{"ATZ"});
}

#if !defined(_WIN32)
TEST(ModemLog, APosixListBoxTakesEachLine) {
    Lines seen;
    // A lambda without captures converts to a plain function pointer, so the list it fills has to
    // travel through the context argument.
    QueltoListBox box{[](void *context, char const *text) { static_cast<Lines *>(context)->emplace_back(text); },
                      &seen};
    LogToListBox(&box, "ATZ");
    LogToListBox(&box, "");
    LogToListBox(&box, "OK");
    EXPECT_EQ(seen, (Lines{"ATZ", "OK"}));
    QueltoListBox silent{nullptr, nullptr};
    LogToListBox(&silent, "ATZ");  // no add: nothing happens
}
#endif

TEST(ModemWait, PassesLaterWordsAndTheLimit) {
    struct Case {
        char const *what;
        std::vector<Text> arriving;
        std::uint32_t limitMs;
        AwaitRule rule;
        ModemResult code;
        Lines shown;
        std::uint64_t endsAtMs;  // at least; the last read may add its patience
    };
    // A pass reads lines until one read comes back empty, and its last word counts. Hence CONNECT
    // replaces NO CARRIER in the first row, while the OK due at 500 comes too late for the BUSY.
    // UntilOk goes on through passes that end in another word; in the last row ERROR follows OK
    // within the same pass, so the wait runs to its limit and gives nothing.
    Case const cases[] = {
        {"a later word wins",
         {{0, "\r\nNO CARRIER\r\n\r\nCONNECT 2400\r\n"}},
         10000,
         AwaitRule::AnyWord,
         kModemConnect,
         {"NO CARRIER", "CONNECT 2400"},
         0},
        {"a word after a quiet read waits",
         {{0, "\r\nBUSY\r\n"}, {500, "\r\nOK\r\n"}},
         10000,
         AwaitRule::AnyWord,
         kModemBusy,
         {"BUSY"},
         0},
        {"no word", {{0, "\r\nhello\r\n"}}, 1000, AwaitRule::AnyWord, kModemNone, {"hello"}, 1000},
        {"a word after the limit", {{1500, "\r\nOK\r\n"}}, 1000, AwaitRule::AnyWord, kModemNone, {}, 1000},
        {"until OK",
         {{0, "\r\nERROR\r\n"}, {1500, "\r\nOK\r\n"}},
         5000,
         AwaitRule::UntilOk,
         kModemOk,
         {"ERROR", "OK"},
         1500},
        {"until OK, in time",
         {{0, "\r\nERROR\r\n"}, {1500, "\r\nOK\r\n"}},
         1000,
         AwaitRule::UntilOk,
         kModemNone,
         {"ERROR"},
         1000},
        {"until OK, the last word",
         {{0, "\r\nOK\r\n\r\nERROR\r\n"}},
         400,
         AwaitRule::UntilOk,
         kModemNone,
         {"OK", "ERROR"},
         400},
    };
    for (Case const &k : cases) {
        TestHandle const h;
        ScriptedModem m(h.c());
        for (Text const &t : k.arriving) m.Arrive(t.bytes, t.afterMs);
        Dialogue d(m);
        EXPECT_EQ(AwaitModemResult(h.c(), d.d, k.limitMs, k.rule), k.code) << k.what;
        EXPECT_EQ(m.Shown(), k.shown) << k.what;
        // The wait ends on an empty read, which clears the buffer: the lines themselves are to be
        // seen in the list box, not here.
        EXPECT_STREQ(d.line, "") << k.what;
        EXPECT_GE(m.Now(), k.endsAtMs) << k.what;
        // Rows with a limit of 10000 end by a word long before it, so their bound is 200 ms after
        // the expected end. The others may run to their limit, plus the same margin for the
        // patience of the last reads.
        EXPECT_LE(m.Now(), std::max<std::uint64_t>(k.endsAtMs, k.limitMs < 10000 ? k.limitMs : 0) + 200) << k.what;
    }
}

TEST(ModemWait, AModemThatNeverFallsQuietEndsAtTheLimit) {
    TestHandle const h;
    ScriptedModem m(h.c());
    // A character every 10 ms and no line end: no read ever comes back empty.
    std::string const words = "RING ";
    // 300 characters 10 ms apart last 3000 ms, ten times the limit, so the script cannot run out
    // and end the wait by itself.
    for (std::uint32_t i = 0; i < 300; ++i) m.Arrive(words.substr(i % words.size(), 1), i * 10);
    // Twelve characters fill a line. The first is "RING RING RI", a RING; the next begins "NG
    // RING", which names nothing and does not undo the word already found.
    char line[13];
    ModemDialogue const d{m.Box(), line, sizeof line};
    EXPECT_EQ(AwaitModemResult(h.c(), d, 300, AwaitRule::AnyWord), kModemRing) << m.Timed();
    EXPECT_GE(m.Now(), 300u);
    EXPECT_LE(m.Now(), 600u);  // the limit, and the one read under way
}

TEST(ModemInit, EchoThenOk) {
    struct Case {
        char const *reply;
        std::uint16_t result;
        Lines shown;
    };
    // The modem echoes, so "ATZ" is shown twice: once as the command is logged and once as it is
    // read back. The echo is no result word and does not end the wait before the OK.
    Case const cases[] = {
        {"\r\nOK\r\n", 1, {"ATZ", "ATZ", "OK"}},
        {"\r\nERROR\r\n", 0, {"ATZ", "ATZ", "ERROR"}},
        {"", 0, {"ATZ", "ATZ"}},
    };
    for (Case const &k : cases) {
        TestHandle const h;
        ScriptedModem m(h.c());
        m.Echo(true);
        m.On("ATZ\r", k.reply, 20);
        Dialogue d(m);
        EXPECT_EQ(ModemInit(h.c(), 1000, d.d, "ATZ"), k.result) << k.reply;
        EXPECT_EQ(m.Shown(), k.shown) << k.reply;
        EXPECT_EQ(m.Written(), "ATZ\r");
        EXPECT_STREQ(d.line, "");
    }
}

TEST(ModemInit, ALongCommandIsShownWhole) {
    TestHandle const h;
    ScriptedModem m(h.c());
    // 300 characters, far more than the 64 bytes of the dialogue's line, so the text shown must
    // come from the command itself. Echo is off here, hence a single entry.
    std::string const command = "AT" + std::string(298, 'S');
    m.On(command + "\r", "\r\nOK\r\n", 20);
    Dialogue d(m);
    EXPECT_EQ(ModemInit(h.c(), 1000, d.d, command.c_str()), 1);
    EXPECT_EQ(m.Written(), command + "\r");
    EXPECT_EQ(m.Shown(), (Lines{command, "OK"}));
}

TEST(ModemDial, TriesEachFollowedByAtItsWaitAndTheRest) {
    std::string const dial = "ATDT5551234\r";
    struct Case {
        char const *what;
        std::uint32_t tries;
        char const *answer;  // to each dial; after each "AT" the modem says OK
        std::uint16_t result;
        int dialled;
    };
    // 0x10002 has 2 in its low 16 bits, so it dials twice. A try is judged by the last word of its
    // pass, which is why a CONNECT behind NO CARRIER counts as connected.
    Case const cases[] = {
        {"0 counts as 1", 0, "\r\nBUSY\r\n", 0, 1},
        {"three busy", 3, "\r\nBUSY\r\n", 0, 3},
        {"only the low 16 bits", 0x10002, "\r\nNO DIAL TONE\r\n", 0, 2},
        {"connected at once", 3, "\r\nCONNECT 9600\r\n", 1, 1},
        {"a later word wins", 3, "\r\nNO CARRIER\r\n\r\nCONNECT 9600\r\n", 1, 1},
    };
    for (Case const &k : cases) {
        TestHandle const h;
        ScriptedModem m(h.c());
        // Answers are laid in for three dials, the most that a row makes.
        for (int i = 0; i < 3; ++i) {
            m.On(dial, k.answer, 300);
            m.On("AT\r", "\r\nOK\r\n", 10);
        }
        Dialogue d(m);
        EXPECT_EQ(ModemDial(h.c(), 2000, d.d, "ATDT", "5551234", k.tries), k.result) << k.what;
        // A try that connects stops there, while a failed one is followed by "AT", so three busy
        // answers write the pair three times.
        std::string const one = k.result == 1 ? dial : dial + "AT\r";
        EXPECT_EQ(m.Written(), Repeat(one, k.dialled)) << k.what;
        // The rest comes after the OK to "AT", before the next dial.
        std::string const rest = "show OK | pause 5000";
        // The rest follows every failed try, the last one included, so the pauses equal the dials
        // unless the call connected.
        EXPECT_EQ(m.Pauses(5000), k.result == 1 ? 0u : static_cast<std::size_t>(k.dialled)) << k.what;
        if (k.result == 0) {
            EXPECT_TRUE(m.Trace().ends_with(rest)) << m.Trace();
        }
        if (k.dialled > 1) {
            EXPECT_NE(m.Trace().find(rest + " | show ATDT5551234 | purge | write A"), std::string::npos) << k.what;
        }
    }
}

TEST(ModemDial, ASilentModemHasNoRestAfterAt) {
    TestHandle const h;
    ScriptedModem m(h.c());
    Dialogue d(m);
    EXPECT_EQ(ModemDial(h.c(), 1000, d.d, "ATDT", "5551234", 2), 0);
    EXPECT_EQ(m.Written(), "ATDT5551234\rAT\rATDT5551234\rAT\r");
    // The 5000 ms that "AT" waits for an answer are a limit on reading, not a pause, so they do
    // not count here.
    EXPECT_EQ(m.Pauses(5000), 0u);
    // Each try: 12 paced characters, the limit, "AT" paced, and its 5000 ms.
    std::uint64_t const perTry = 12 * 125 + 1000 + 3 * 125 + 5000;
    // One try is 1500 + 1000 + 375 + 5000 = 7875 ms, so two take at least 15750. The 200 added to
    // each try below allow for its last reads.
    EXPECT_GE(m.Now(), 2 * perTry);
    EXPECT_LE(m.Now(), 2 * (perTry + 200));
}

TEST(ModemDial, TheDialTextLimit) {
    std::string const digits250(250, '5');
    {
        TestHandle const h;
        ScriptedModem m(h.c());
        // Keyed on the digits and the carriage return without the "ATDT" before them: a script
        // answers to the end of what was written.
        m.On(digits250 + "\r", "\r\nCONNECT\r\n");
        Dialogue d(m);
        EXPECT_EQ(ModemDial(h.c(), 1000, d.d, "ATDT", digits250.c_str(), 1), 1);
        // "ATDT" and 250 digits make 254 characters. With one digit more, the block below shows
        // the call refused as a whole, not cut short.
        EXPECT_EQ(m.Written(), "ATDT" + digits250 + "\r");
        EXPECT_EQ(m.Shown().front(), "ATDT" + digits250);
    }
    {
        TestHandle const h;
        ScriptedModem m(h.c());
        std::string const digits251 = digits250 + "5";
        Dialogue d(m);
        EXPECT_EQ(ModemDial(h.c(), 1000, d.d, "ATDT", digits251.c_str(), 3), 0);
        EXPECT_EQ(m.Trace(), "");  // nothing sent, nothing logged, no pause
        // Not even the line was cleared, so the refusal comes before any reading.
        EXPECT_STREQ(d.line, "unread");
    }
    {
        // A null text counts as empty: the number may carry the whole command.
        TestHandle const h;
        ScriptedModem m(h.c());
        m.On("ATDP123\r", "\r\nCONNECT\r\n");
        Dialogue d(m);
        EXPECT_EQ(ModemDial(h.c(), 1000, d.d, nullptr, "ATDP123", 1), 1);
        EXPECT_EQ(m.Written(), "ATDP123\r");
    }
}

TEST(ModemHangUp, TheStagesOfTheText) {
    struct Case {
        char const *text;
        std::uint32_t limitMs;
        std::vector<std::pair<std::string, std::vector<Text>>> modem;  // written -> answer
        std::uint16_t result;
        char const *written;
    };
    std::vector<Text> const ok{{10, "\r\nOK\r\n"}};
    // The text is split at "+++" into what stands before it, the escape itself and what follows.
    // An empty first part is skipped, but an empty last part still sends its carriage return, as
    // "+++" alone shows. In "++ATH0+++" the two leading plus signs are no escape and stay in the
    // first command. An empty text sends nothing and fails.
    Case const cases[] = {
        {"+++ATH0", 3000, {{"+++", ok}, {"ATH0\r", ok}}, 1, "+++ATH0\r"},
        // Only OK ends the last stage; an earlier ERROR does not.
        {"+++ATH0", 3000, {{"+++", ok}, {"ATH0\r", {{10, "\r\nERROR\r\n"}, {1500, "\r\nOK\r\n"}}}}, 1, "+++ATH0\r"},
        {"+++ATH0", 1000, {{"+++", ok}, {"ATH0\r", {{10, "\r\nERROR\r\n"}, {1500, "\r\nOK\r\n"}}}}, 0, "+++ATH0\r"},
        // Without "+++" the one command waits 5000 ms, whatever the limit.
        {"ATH0", 1, {{"ATH0\r", {{3000, "\r\nOK\r\n"}}}}, 1, "ATH0\r"},
        {"ATH0", 60000, {{"ATH0\r", {{6000, "\r\nOK\r\n"}}}}, 0, "ATH0\r"},
        {"ATH0", 1000, {{"ATH0\r", {{10, "\r\nERROR\r\n"}}}}, 0, "ATH0\r"},
        {"ATZ+++ATH0", 1000, {{"ATZ\r", ok}, {"+++", ok}, {"ATH0\r", ok}}, 1, "ATZ\r+++ATH0\r"},
        {"+++", 1000, {{"+++", ok}, {"\r", ok}}, 1, "+++\r"},
        {"++ATH0+++", 1000, {{"++ATH0\r", ok}, {"+++", ok}, {"\r", ok}}, 1, "++ATH0\r+++\r"},
        {"", 1000, {}, 0, ""},
    };
    for (Case const &k : cases) {
        TestHandle const h;
        ScriptedModem m(h.c());
        for (auto const &[written, answer] : k.modem) m.On(written, answer);
        Dialogue d(m);
        std::string const text = k.text;
        EXPECT_EQ(ModemHangUp(h.c(), k.limitMs, d.d, text.c_str()), k.result) << k.text;
        EXPECT_EQ(m.Written(), k.written) << k.text;
        // The split must not be made in the caller's own string.
        EXPECT_EQ(text, k.text);
    }
}

TEST(ModemHangUp, TheEscapeHasItsGuardTimes) {
    TestHandle const h;
    ScriptedModem m(h.c());
    // The third '+' goes out at 2250, so this OK falls due at 3250, within the silence that lasts
    // until 5375. It must still be there when the reading starts, or the escape would seem
    // unanswered.
    m.On("+++", "\r\nOK\r\n", 1000);
    m.On("ATH0\r", "\r\nOK\r\n", 10);
    Dialogue d(m);
    EXPECT_EQ(ModemHangUp(h.c(), 3000, d.d, "+++ATH0"), 1);
    EXPECT_TRUE(
        m.Timed().starts_with("0 show +++ | 0 purge | 0 pause 2000 | 2000 write + | 2000 pause 125 | "
                              "2125 write + | 2125 pause 125 | 2250 write + | 2250 pause 125 | "
                              "2375 pause 3000 | 5375 show OK"))
        << m.Timed();
    EXPECT_EQ(m.Shown(), (Lines{"+++", "OK", "ATH0", "OK"}));
}

TEST(ModemWaitForCall, ListenThenAnswer) {
    struct Case {
        char const *what;
        std::vector<Text> arriving;
        char const *answer;  // to each ATA; the modem says OK to "AT"
        std::uint16_t result;
        char const *written;
        std::uint64_t listenedMs;  // at least, before anything is sent
    };
    // Listening lasts at least 2000 ms even when the ring is there at once, and the last word
    // heard decides: a NO CARRIER at 1000 cancels the ring, and nothing is sent. After 2000 ms it
    // goes on while lines keep coming, here until 2500, and ends with the first empty read. An
    // answer has three tries, each failed one followed by "AT".
    Case const cases[] = {
        {"silence", {}, "", 0, "", 2000},
        {"ring then connect", {{0, "\r\nRING\r\n"}}, "\r\nCONNECT 9600\r\n", 1, "ATA\r", 2000},
        {"ring then no carrier", {{0, "\r\nRING\r\n"}, {1000, "\r\nNO CARRIER\r\n"}}, "", 0, "", 2000},
        {"rings keep it listening", {}, "\r\nCONNECT\r\n", 1, "ATA\r", 2600},
        {"three answers fail", {{0, "\r\nRING\r\n"}}, "\r\nNO CARRIER\r\n", 0, "ATA\rAT\rATA\rAT\rATA\rAT\r", 2000},
    };
    for (Case const &k : cases) {
        TestHandle const h;
        ScriptedModem m(h.c());
        for (Text const &t : k.arriving) m.Arrive(t.bytes, t.afterMs);
        // Picks out the row with continuous rings, the one whose listening has to last beyond 2000
        // ms.
        if (k.listenedMs > 2000) {
            // A line every 100 ms until 2500, each read as it comes: no read is empty until the last.
            for (std::uint32_t t = 0; t <= 2500; t += 100) m.Arrive("RING\r", t);
        }
        for (int i = 0; i < 3; ++i) {
            m.On("ATA\r", k.answer, 200);
            m.On("AT\r", "\r\nOK\r\n", 10);
        }
        Dialogue d(m);
        EXPECT_EQ(ModemWaitForCall(h.c(), 3000, d.d), k.result) << k.what;
        EXPECT_EQ(m.Written(), k.written) << k.what;
        // Unlike a dial, a failed answer is not followed by a rest, even though "AT" was answered.
        EXPECT_EQ(m.Pauses(5000), 0u) << k.what;
        if (std::string(k.written).empty()) {
            EXPECT_GE(m.Now(), k.listenedMs) << k.what;
            EXPECT_LE(m.Now(), k.listenedMs + 200) << k.what;
        } else {
            // Entries of the timed trace read "time action" and are parted by " | ". From the
            // first " show ATA" the search goes back to the separator before it, and the number
            // three characters further on is the time of the first answer, that is, the end of the
            // listening.
            std::string const timed = m.Timed();
            std::size_t const ata = timed.find(" show ATA");
            ASSERT_NE(ata, std::string::npos);
            std::size_t const start = timed.rfind(" | ", ata);
            ASSERT_NE(start, std::string::npos);
            EXPECT_GE(std::stoull(timed.substr(start + 3)), k.listenedMs) << timed;
        }
    }
}

TEST(ModemWaitForCall, AModemThatNeverFallsQuietIsHeardNoLongerThanTheLimit) {
    struct Case {
        std::uint32_t limitMs;
        std::uint64_t endsMs;  // the listening's bound: the limit, but never below the 2000 ms of listening
    };
    // The end is the larger of the limit and 2000: a limit of 3000 holds, while 500 is raised to
    // 2000.
    Case const cases[] = {{3000, 3000}, {500, 2000}, {2000, 2000}};
    for (Case const &k : cases) {
        TestHandle const h;
        ScriptedModem m(h.c());
        // A line every 100 ms for a minute, never a result word; the old listening read them all.
        for (std::uint32_t t = 0; t <= 60000; t += 100) m.Arrive("NOISE\r", t);
        Dialogue d(m);
        EXPECT_EQ(ModemWaitForCall(h.c(), k.limitMs, d.d), 0) << k.limitMs;
        EXPECT_GE(m.Now(), k.endsMs) << k.limitMs;
        EXPECT_LE(m.Now(), k.endsMs + 200) << k.limitMs;
        // No ring was heard, so there is no call to answer, however much noise came in.
        EXPECT_EQ(m.Written(), "") << k.limitMs;
    }
}

// The one try loop of a dial and an answer: a "CONNECT" after "AT" does not
// end the tries, but after the last one it counts as connected; only a dial
// rests after an answered "AT".
TEST(ModemProcedures, ACallConnectedAfterTheLastTrysAttentionCounts) {
    struct Case {
        char const *what;
        bool dial;
        char const *written;
        std::size_t rests;
    };
    // The dial makes the 2 tries it is given, the answer its fixed 3. Each "AT" is answered by
    // CONNECT, and the next try is still made, so all tries are written. That CONNECT is an answer
    // like any other, so the dial rests after both of its tries.
    Case const cases[] = {
        {"dial", true, "ATDT1\rAT\rATDT1\rAT\r", 2},
        {"answer", false, "ATA\rAT\rATA\rAT\rATA\rAT\r", 0},
    };
    for (Case const &k : cases) {
        TestHandle const h;
        ScriptedModem m(h.c());
        // Without a ring the answer would give up after listening and never reach its tries.
        if (!k.dial) m.Arrive("\r\nRING\r\n");
        for (int i = 0; i < 3; ++i) {
            m.On(k.dial ? "ATDT1\r" : "ATA\r", "\r\nNO CARRIER\r\n", 100);
            m.On("AT\r", "\r\nCONNECT\r\n", 10);
        }
        Dialogue d(m);
        // 1 is expected although the last command proper met NO CARRIER: it comes from the CONNECT
        // after the final "AT".
        EXPECT_EQ(k.dial ? ModemDial(h.c(), 1000, d.d, "ATDT", "1", 2) : ModemWaitForCall(h.c(), 1000, d.d), 1)
            << k.what;
        EXPECT_EQ(m.Written(), k.written) << k.what;
        EXPECT_EQ(m.Pauses(5000), k.rests) << k.what;
    }
}

TEST(ModemProcedures, OnAPortThatTakesNothing) {
    TestHandle const h;
    ScriptedModem m(h.c());
    m.TakeNothing();
    Dialogue d(m);
    EXPECT_EQ(ModemInit(h.c(), 500, d.d, "ATZ"), 0);
    EXPECT_EQ(ModemDial(h.c(), 500, d.d, "ATDT", "5551234", 2), 0);
    EXPECT_EQ(ModemHangUp(h.c(), 500, d.d, "+++ATH0"), 0);
    EXPECT_EQ(ModemWaitForCall(h.c(), 500, d.d), 0);
    EXPECT_EQ(m.Written(), "");
    // The pacing pause belongs to a character the port has taken, so a dead port costs none.
    EXPECT_EQ(m.Pauses(125), 0u);
    // Empty rather than "unread": the dialogue did read, and found nothing.
    EXPECT_STREQ(d.line, "");
}

TEST(ModemProcedures, WithoutABufferTheLinesAreReadAsIntoOneByte) {
    TestHandle const h;
    ScriptedModem m(h.c());
    m.On("ATZ\r", "\r\nOK\r\n");
    // The OK is used up character by character without being stored, so no word is recognised and
    // the call fails although the modem agreed.
    EXPECT_EQ(Quelto_ModemInit(h.h, 500, m.Box(), nullptr, 0, "ATZ"), 0);  // no room to see the OK
    EXPECT_EQ(m.Shown(), Lines{"ATZ"});
    EXPECT_EQ(m.Waiting(), 0u);
}

TEST(SerialInput, AByteGivenBackIsReadFirstAndClearedWithTheInput) {
    TestHandle const h;
    LinkContext &c = h.c();
    EXPECT_EQ(SerialInputQueued(c), 0u);
    // The port was never opened: the byte is held in the context, so the calls below can be tested
    // without a line.
    UnreadInput(c, 'K');
    EXPECT_EQ(SerialInputQueued(c), 1u);
    TickTimer wait(1000);
    // The held byte counts as input, so the wait succeeds although the port could deliver nothing.
    EXPECT_TRUE(SerialWaitInput(c, wait));
    std::uint8_t buffer[4] = {};
    // A read with no room must leave the held byte in place, or the next one would find nothing.
    EXPECT_EQ(SerialRead(c, buffer, 0), 0);
    // One byte is returned although there is room for four: with the port closed, the held byte is
    // all there is.
    EXPECT_EQ(SerialRead(c, buffer, sizeof buffer), 1);
    EXPECT_EQ(buffer[0], 'K');
    EXPECT_EQ(SerialRead(c, buffer, sizeof buffer), 0);
    UnreadInput(c, 'X');
    // The purge has to drop the held byte along with the line's own input, or an old character
    // would turn up in the answer to the next command.
    PurgeLine(c);
    EXPECT_EQ(SerialInputQueued(c), 0u);
}
