#include "line.h"

#include <string>

#include "poll_loop.h"
#include "quelto.h"

namespace collector {
namespace {

// Records go to the writer; the line waits for their commit.
class WriterSink : public Sink {
public:
    WriterSink(LineConfig const &config, Writer &writer) : config_(config), writer_(writer) {}
    bool Keep(std::uint8_t address, std::span<std::uint8_t const> data, bool maybeRepeat, std::string &why) override {
        record_.receivedAt = UtcIso(Clock::now());
        record_.line = config_.name;
        record_.address = address;
        record_.data.assign(data.begin(), data.end());
        record_.maybeRepeat = maybeRepeat;
        return writer_.Keep(record_, why);
    }

private:
    LineConfig const &config_;
    Writer &writer_;
    Record record_;
};

// Each exchange into the line's status; a terminal that falls silent or
// answers again into the log.
class StatusWatch : public Watch {
public:
    StatusWatch(LineConfig const &config, std::size_t index, StatusBoard &board)
        : config_(config), index_(index), board_(board) {}

    void Answered(std::uint8_t a) override {
        ++answers;
        bool wasSilent = false;
        Terminal(a, [&](TerminalStatus &t) {
            wasSilent = t.silent;
            t.silent = false;
            t.lastSeen = Clock::now();
        });
        if (wasSilent) Log("line " + config_.name + ": terminal " + std::to_string(a) + " answers again");
    }
    void Kept(std::uint8_t a, std::span<std::uint8_t const> data, bool) override {
        Terminal(a, [&](TerminalStatus &t) {
            auto const now = Clock::now();
            t.lastRecord = now;
            t.lastData.assign(data.begin(), data.begin() + std::min<std::size_t>(data.size(), 48));
            ++t.records;
            std::int64_t const day = DayOf(now);
            if (t.day != day) t.today = 0;
            t.day = day;
            ++t.today;
        });
    }
    void Damaged(std::uint8_t a, std::string const &why) override {
        Failed(a, "a reply that did not decode: NAK" + (why.empty() ? std::string() : " (" + why + ")"), true);
    }
    void Silent(std::uint8_t a, std::string const &why) override { Failed(a, why, false); }
    std::uint64_t answers = 0;  // valid answers so far

private:
    template <class F>
    void Terminal(std::uint8_t a, F &&change) {
        board_.Line(index_, [&](LineStatus &line) {
            for (TerminalStatus &t : line.terminals) {
                if (t.address == a) change(t);
            }
        });
    }
    void Failed(std::uint8_t a, std::string const &why, bool damaged) {
        bool first = false;
        Terminal(a, [&](TerminalStatus &t) {
            first = !t.silent;
            if (!damaged) t.silent = true;
            ++t.failures;
            t.lastFailure = why;
            t.lastFailureAt = Clock::now();
        });
        // Told once when it falls silent, and each damaged reply.
        if (damaged || first) Log("line " + config_.name + ": terminal " + std::to_string(a) + ": " + why);
    }

    LineConfig const &config_;
    std::size_t index_;
    StatusBoard &board_;
};

char BaudCode(unsigned baud) {
    switch (baud) {
        case 300: return '2';
        case 600: return '3';
        case 1200: return '4';
        case 2400: return '5';
        case 4800: return '6';
        case 19200: return '8';
        case 38400: return '9';
        case 57600: return 'A';
        case 115200: return 'B';
        default: return '7';
    }
}

// Sets the handle up for the line and connects; false with the library's reason.
bool Connect(QueltoHandle h, LineConfig const &config, std::string &why) {
    bool set = false;
    if (config.Tcp()) {
        std::string const timeout = std::to_string(config.replyTimeoutMs.value_or(2000));
        set = Quelto_TcpIpEx(h, config.host.c_str(), config.port.c_str(), timeout.c_str()) != 0;
    } else {
        set = Quelto_SetupEx(h, config.com, static_cast<unsigned char>(BaudCode(config.baud)),
                             static_cast<unsigned char>('0' + config.stopBits),
                             static_cast<unsigned char>(config.parity)) != 0;
    }
    if (!set || Quelto_Connect(h) == 0) {
        why = FailureOf(h);
        if (why.empty()) why = set ? "the connect was refused" : "the settings were refused";
        return false;
    }
    // On a serial line the wait replaces the rate's reply time-out; over TCP it was given above.
    if (!config.Tcp() && config.replyTimeoutMs) Quelto_Delay(h, *config.replyTimeoutMs);
    return true;
}

}  // namespace

void RunLine(LineConfig const &config, std::size_t index, Writer &writer, StatusBoard &board, Stopper &stopper) {
    QueltoHandle const h = Quelto_Create();
    if (h == nullptr) {
        Log("line " + config.name + ": cannot make a handle for it; the line is not polled");
        board.Line(index, [](LineStatus &s) { s.lastFailure = "cannot make a handle for it"; });
        return;
    }
    WriterSink sink(config, writer);
    StatusWatch watch(config, index, board);
    PollLoop loop(h, config.terminals, sink, watch, [&] { return stopper.Stopped(); });
    bool primed = false;
    Backoff backoff;
    while (!stopper.Stopped()) {
        std::string why;
        if (!Connect(h, config, why)) {
            auto const wait = backoff.Next();
            Log("line " + config.name + ": cannot connect (" + config.Where() + "): " + why + "; again in " +
                std::to_string(wait.count()) + " s");
            board.Line(index, [&](LineStatus &s) {
                s.connected = false;
                s.lastFailure = "cannot connect: " + why;
                s.lastFailureAt = Clock::now();
            });
            stopper.Sleep(wait);
            continue;
        }
        Log("line " + config.name + ": connected (" + config.Where() + ")");
        board.Line(index, [&](LineStatus &s) {
            s.connected = true;
            s.connectedAt = Clock::now();
            ++s.connects;
        });
        bool lost = false;
        bool reopened = false;  // since the last answer
        while (!stopper.Stopped() && writer.WaitUsable()) {
            if (!primed) {
                // The last records kept before this run: an equal one may be a repeat.
                for (std::uint8_t const a : config.terminals) {
                    Bytes data;
                    if (writer.LastOf(config.name, a, data)) loop.SetLast(a, std::move(data));
                }
                primed = true;
            }
            std::uint64_t const answersBefore = watch.answers;
            RoundEnd const end = loop.Round();
            if (end == RoundEnd::kStopped) break;
            if (end == RoundEnd::kLineLost) {
                lost = true;
                break;
            }
            // A record not kept waits in its terminal until the store can take it (WaitUsable).
            if (end != RoundEnd::kNothing) {
                backoff.Reset();
                continue;
            }
            if (!config.Tcp() && watch.answers == answersBefore) {
                // No terminal answered: a port that is gone (a USB adapter unplugged) writes nothing and
                // says no more than that; opened again, it is back, or its reason shows.
                Quelto_Disconnect(h);
                if (!Connect(h, config, why)) {
                    loop.SetWhy("cannot open it again: " + why);
                    lost = true;
                    break;
                }
                if (!reopened) Log("line " + config.name + ": no terminal answers; " + config.Where() + " opened again");
                reopened = true;
            } else {
                backoff.Reset();
                reopened = false;
            }
            stopper.Sleep(std::chrono::milliseconds(config.intervalMs));
        }
        Quelto_Disconnect(h);
        if (!lost) break;
        auto const wait = backoff.Next();
        Log("line " + config.name + ": lost (" + config.Where() + "): " + loop.Why() + "; connecting again in " +
            std::to_string(wait.count()) + " s");
        board.Line(index, [&](LineStatus &s) {
            s.connected = false;
            s.lastFailure = "lost: " + loop.Why();
            s.lastFailureAt = Clock::now();
        });
        stopper.Sleep(wait);
    }
    board.Line(index, [](LineStatus &s) { s.connected = false; });
    Quelto_Destroy(h);
}

}  // namespace collector
