// Background transfers, watched until they end: download and upload.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>
#include <thread>

#include "tool.h"

namespace quelto_tool {

volatile int g_interrupted = 0;

namespace {
namespace fs = std::filesystem;

constexpr std::size_t kMaxTerminalName = 12;
// What the start call shows before the download's worker has read the size.
constexpr std::uint32_t kStartTotal = 120;

void Say(std::string const &text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

std::string TerminalName(std::string const &name) {
    if (name.empty() || name.size() > kMaxTerminalName) {
        throw UsageError("NAME '" + name + "': a terminal's file name is 1 to " + std::to_string(kMaxTerminalName) +
                         " characters");
    }
    return name;
}

std::string HostFile(std::string const &path) {
    if (path.empty()) throw UsageError("HOSTFILE '': a host file's name is needed");
    return path;
}

std::string BaseName(std::string const &path) {
    std::size_t const cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string Duration(double seconds) {
    auto const s = static_cast<unsigned long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%lu:%02lu", s / 60, s % 60);
    return text;
}

std::string Bytes(std::uintmax_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

// One line of progress: bytes, percent and time left when the size is known, rate.
std::string ProgressText(std::uint32_t done, std::optional<std::uint32_t> total, double seconds) {
    double const rate = seconds > 0 ? done / seconds : 0;
    char text[160];
    if (total && *total > 0) {
        double const left = rate > 0 ? (*total - done) / rate : 0;
        std::snprintf(text, sizeof text, "%u/%u bytes %3u%%  %.0f B/s  %s left", done, *total,
                      static_cast<unsigned>(100.0 * done / *total), rate, Duration(left).c_str());
    } else {
        std::snprintf(text, sizeof text, "%u bytes  %.0f B/s", done, rate);
    }
    return text;
}

// How a transfer ended, told by why when the state alone would mislead: a
// start that got no answer ends 0x81 as a refused one does.
std::string EndText(unsigned state, std::uint32_t kind, bool download) {
    std::string const start = download ? "ESC L" : "ESC U";
    if (state == QUELTO_TRANSFER_REFUSED && kind == QUELTO_FAILURE_NO_REPLY) {
        return "no answer to the start: the terminal did not answer " + start + " (0x81)";
    }
    if (state == QUELTO_TRANSFER_REFUSED && kind == QUELTO_FAILURE_LINK) {
        return "the line failed at the start, " + start + " (0x81)";
    }
    return StateText(state);
}

struct Outcome {
    int code;  // kExitOk, kExitStopped, or kExitFailed (already reported)
    std::uint32_t done;
    bool lineFailed = false;  // a failure that the trace shows more of
};

// The end of a failure's report.
int Closed(Outcome const &outcome) {
    if (outcome.lineFailed) TraceHint();
    return outcome.code;
}

// Follows the transfer through Quelto_StLoad; Ctrl-C stops it. A download's
// total is the size of its file (known is what the tool found before the
// start); an upload's is not known until it ends.
Outcome Watch(QueltoHandle h, bool download, std::optional<std::uint32_t> known, std::string const &what,
              std::uint32_t failuresBefore) {
    bool const bar = OutputIsTerminal();
    auto const start = std::chrono::steady_clock::now();
    auto lastLine = start;
    std::uint32_t first = 0, second = 0, shown = ~0u;
    unsigned state = QUELTO_TRANSFER_RUNNING;
    unsigned turn = 0;
    auto done = [&] { return download ? first : second; };
    auto total = [&]() -> std::optional<std::uint32_t> {
        if (!download) return std::nullopt;
        if (known && first == 0 && second == kStartTotal) return known;
        return second;
    };
    for (;;) {
        state = Quelto_StLoad(h, 0, &first, &second);
        auto const now = std::chrono::steady_clock::now();
        double const seconds = std::chrono::duration<double>(now - start).count();
        std::string const text = ProgressText(done(), total(), seconds);
        if (bar && download) {
            int const width = 30;
            std::uint32_t const all = total().value_or(0);
            int const filled = all > 0 ? static_cast<int>(width * static_cast<double>(first) / all) : 0;
            std::printf("\r[%s%s] %s   ", std::string(static_cast<std::size_t>(filled), '#').c_str(),
                        std::string(static_cast<std::size_t>(width - filled), '.').c_str(), text.c_str());
            std::fflush(stdout);
        } else if (bar) {
            std::printf("\r[%c] %s   ", "|/-\\"[turn++ % 4], text.c_str());
            std::fflush(stdout);
        } else if (done() != shown && now - lastLine >= std::chrono::seconds(1)) {
            std::printf("%s: %s\n", what.c_str(), text.c_str());
            std::fflush(stdout);
            shown = done();
            lastLine = now;
        }
        if (state != QUELTO_TRANSFER_RUNNING) break;
        if (g_interrupted != 0) {
            Quelto_StLoad(h, 1, nullptr, nullptr);
            Quelto_StLoad(h, 0, &first, &second);
            if (bar) std::printf("\n");
            Say(what + ": stopped after " + Bytes(done()) + "\n");
            return {kExitStopped, done()};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (bar) std::printf("\n");
    // The worker notes why; none noted since the start is none of this transfer's.
    std::string const record = NewFailure(h, failuresBefore);
    std::uint32_t const kind = record.empty() ? QUELTO_FAILURE_NONE : FailureKind(h);
    if (state != QUELTO_TRANSFER_FINISHED) {
        std::string why = EndText(state, kind, download) + " after " + Bytes(done());
        if (!record.empty()) why += ": " + record;
        Complain(what, why);
        bool const line = kind == QUELTO_FAILURE_NO_REPLY || kind == QUELTO_FAILURE_REFUSED ||
                          kind == QUELTO_FAILURE_LINK || state == QUELTO_TRANSFER_REFUSED ||
                          state == QUELTO_TRANSFER_RETRIES_EXHAUSTED;
        return {kExitFailed, done(), line};
    }
    double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Say(what + ": finished, " + Bytes(done()) + " in " + Duration(seconds) + "\n");
    // A terminal that never answers the end still finishes the transfer; it
    // may also have lost the file's end, and only a person can check.
    if (kind == QUELTO_FAILURE_UNCONFIRMED) {
        Complain(what, "warning: the terminal did not confirm the end of the file (no answer to ESC Z); check "
                       "that it holds the file whole");
    }
    return {kExitOk, done()};
}

// A transfer the library would not start: its record says why.
int NotStarted(QueltoHandle h, std::string const &what, std::uint32_t failuresBefore) {
    std::string const record = NewFailure(h, failuresBefore);
    return Failed(what, "not started" + (record.empty() ? std::string() : ": " + record));
}
}  // namespace

Action PrepareDownload(Args args, StepOptions const &options) {
    std::uint32_t const address = ParseNumber(args[0], kAddress, "ADDR");
    std::string const path = HostFile(args[1]);
    std::string const name = TerminalName(args.size() > 2 ? args[2] : BaseName(path));
    StepOptions const o = options;
    return [=](QueltoHandle h) {
        CatchInterrupt(&g_interrupted);
        std::string const what = "download " + path + " -> " + name;
        // The worker reads the size only once it runs: show it from the start.
        std::error_code error;
        std::uintmax_t const size = fs::file_size(fs::path(path), error);
        std::optional<std::uint32_t> known;
        if (!error && size <= 0xFFFFFFFFu) known = static_cast<std::uint32_t>(size);
        std::uint32_t const before = FailuresNoted(h);
        if (Quelto_DnLoad(h, address, name.c_str(), path.c_str(), o.replyTimeoutMs, o.retries) != 1) {
            return NotStarted(h, what, before);
        }
        return Closed(Watch(h, true, known, what, before));
    };
}

namespace {
// A new empty file beside target, of a name no other file has; empty on
// failure, with the reason in why.
std::string CreateFileBeside(std::string const &target, std::string &why) {
    static char const kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = target + ".quelto-";
        for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
        int const made = CreateNewFile(name, why);
        if (made == 1) return name;
        if (made < 0) return {};
    }
    why = "cannot make a new file beside " + target + ": every name tried is taken";
    return {};
}

// Where the bytes of a failed or stopped upload stay.
std::string PartialName(std::string const &path) { return path + ".partial"; }

// After an upload into a file beside the target: the target replaced when
// it finished, else the bytes kept or the empty file removed. Returns the
// exit code.
int Settle(Outcome const &outcome, std::string const &temporary, std::string const &target, bool existed,
           std::string const &what) {
    std::error_code error;
    std::string why;
    std::string const untouched = existed ? target + " is as it was" : "no " + target + " is made";
    if (outcome.code == kExitOk) {
        // The new file takes the old one's permissions, as an overwrite would have kept them.
        fs::file_status const old = fs::status(fs::path(target), error);
        if (!error && fs::is_regular_file(old)) fs::permissions(fs::path(temporary), old.permissions(), error);
        if (MoveIntoPlace(temporary, target, why)) return kExitOk;
        return Failed(what, "the file arrived whole in " + temporary + ", but cannot take the place of " + target +
                                ": " + why + "; it is kept where it is");
    }
    // A stop is told on standard output, a failure on standard error.
    auto tell = [&](std::string const &text) {
        if (outcome.code == kExitStopped) {
            Say(what + ": " + text + "\n");
        } else {
            Complain(what, text);
        }
    };
    // Only the bytes acknowledged are the terminal's file: a block that did
    // not fit (a full disk) may have left a part of itself behind them.
    if (std::uintmax_t const whole = fs::file_size(fs::path(temporary), error); !error && whole > outcome.done) {
        fs::resize_file(fs::path(temporary), outcome.done, error);
    }
    std::uintmax_t const size = fs::file_size(fs::path(temporary), error);
    if (error || size == 0) {
        // The library keeps no part of an upload into a file that did not finish.
        fs::remove(fs::path(temporary), error);
        tell((outcome.done == 0 ? std::string("no bytes arrived: nothing is kept")
                                : "the " + Bytes(outcome.done) + " received are not kept") +
             ", and " + untouched);
    } else if (std::string const partial = PartialName(target); !MoveIntoPlace(temporary, partial, why)) {
        tell("the " + Bytes(size) + " received are kept in " + temporary + " (" + why + ")");
    } else {
        tell("the " + Bytes(size) + " received are kept in " + partial + " (a terminal cannot resume an upload); " +
             untouched);
    }
    return Closed(outcome);
}
}  // namespace

Action PrepareUpload(Args args, StepOptions const &options) {
    std::uint32_t const address = ParseNumber(args[0], kAddress, "ADDR");
    std::string const name = TerminalName(args[1]);
    std::string const path = HostFile(args[2]);
    StepOptions const o = options;
    return [=](QueltoHandle h) {
        CatchInterrupt(&g_interrupted);
        std::string const what = "upload " + name + " -> " + path;
        // A device or a pipe is written as it is; a file is replaced whole at the end.
        std::error_code error;
        fs::file_status const status = fs::status(fs::path(path), error);
        bool const existed = !error && fs::exists(status);
        bool const direct = existed && !fs::is_regular_file(status);
        std::string into = path;
        if (!direct) {
            std::string why;
            into = CreateFileBeside(path, why);
            if (into.empty()) return Failed(what, why);
        }
        std::uint32_t const before = FailuresNoted(h);
        if (Quelto_UpLoad(h, address, into.c_str(), name.c_str(), o.replyTimeoutMs, o.retries) != 1) {
            if (!direct) fs::remove(fs::path(into), error);
            return NotStarted(h, what, before);
        }
        Outcome const outcome = Watch(h, false, std::nullopt, what, before);
        return direct ? Closed(outcome) : Settle(outcome, into, path, existed, what);
    };
}

}  // namespace quelto_tool
