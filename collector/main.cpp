// quelto-collector: moves every record from the terminals of the configured
// lines into the store, acknowledging none before it is committed, and shows
// the lines and terminals on a page, as JSON and as metrics.
#include <fcntl.h>
#include <signal.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "config.h"
#include "http.h"
#include "line.h"
#include "quelto_version.h"
#include "service.h"
#include "status.h"
#include "store.h"
#include "writer.h"

namespace {

char const kUsage[] =
    "usage: quelto-collector [--trace FILE] CONFIG\n"
    "       quelto-collector --check CONFIG\n"
    "\n"
    "Polls the terminals of every [[line]] in CONFIG (TOML), keeps each record in\n"
    "the store before acknowledging it, and serves the status page, /api/status\n"
    "and /metrics on [http] listen. --check reads CONFIG, connects nothing, and\n"
    "says what is wrong with it (exit 2). --trace FILE writes the line trace of\n"
    "every line to FILE. SIGTERM or SIGINT ends it once the exchanges in\n"
    "progress are over (exit 0).\n";

// Gives back 2 so that a caller can end with return Usage(...); a faulty CONFIG ends with the same
// code.
int Usage(char const *why) {
    std::fprintf(stderr, "quelto-collector: %s\n%s", why, kUsage);
    return 2;
}

// The library reads QUELTO_TRACE when it is loaded: run again with it set.
int RunWithTrace(std::string const &path, std::vector<std::string> rest) {
    // Opened only to find out now whether FILE can be written: O_APPEND without O_TRUNC leaves an
    // earlier trace whole, and the descriptor is closed at once because the next run gets the path
    // alone.
    int const fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::fprintf(stderr, "quelto-collector: --trace %s: %s\n", path.c_str(),
                     std::system_category().message(errno).c_str());
        return 2;
    }
    ::close(fd);
    // The 1 replaces a value inherited from the caller; execv hands this environment on.
    if (::setenv("QUELTO_TRACE", path.c_str(), 1) != 0) return Usage("cannot set QUELTO_TRACE");
    std::vector<char *> argv;
    std::string self = "quelto-collector";
    argv.push_back(self.data());
    // The pointers lead into self and rest, which live until execv has copied them. rest holds no
    // --trace, so the second run goes on to start the service instead of coming here again.
    for (std::string &w : rest) argv.push_back(w.data());
    argv.push_back(nullptr);
    ::execv("/proc/self/exe", argv.data());
    std::fprintf(stderr, "quelto-collector: cannot run again with the trace: %s\n",
                 std::system_category().message(errno).c_str());
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    using namespace collector;
    // Signals are taken by the main thread alone, from the first moment: a stop that comes early is
    // seen once the threads run, and ends them as any other. A closed HTTP peer is an error, not a death.
    sigset_t stopping;
    sigemptyset(&stopping);
    sigaddset(&stopping, SIGTERM);
    sigaddset(&stopping, SIGINT);
    // Threads started later inherit this mask, and both the mask and a pending signal outlast
    // execv, so a SIGTERM during a --trace restart is still taken by sigtimedwait.
    pthread_sigmask(SIG_BLOCK, &stopping, nullptr);
    std::vector<std::string> args(argv + 1, argv + argc);
    bool check = false;
    std::string config_path, trace;
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string const &a = args[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--version") {
            std::printf("quelto-collector %s\n", QUELTO_VERSION_STRING);
            return 0;
        } else if (a == "--check") {
            check = true;
            rest.push_back(a);
        } else if (a == "--trace") {
            if (i + 1 == args.size()) return Usage("--trace needs a FILE");
            // Takes the next word whatever it looks like, and keeps it out of rest; of several
            // --trace the last counts.
            trace = args[++i];
        } else if (!a.empty() && a[0] == '-') {
            return Usage(("unknown option " + a).c_str());
        } else if (config_path.empty()) {
            config_path = a;
            rest.push_back(a);
        } else {
            return Usage("one CONFIG only");
        }
    }
    if (config_path.empty()) return Usage("CONFIG is missing");

    Config config;
    std::vector<std::string> errors;
    if (!LoadConfig(config_path, config, errors)) {
        for (std::string const &e : errors) std::fprintf(stderr, "%s\n", e.c_str());
        std::fprintf(stderr, "quelto-collector: %s: %zu %s; nothing was started\n", config_path.c_str(), errors.size(),
                     errors.size() == 1 ? "fault" : "faults");
        return 2;
    }
    std::size_t terminals = 0;
    for (LineConfig const &line : config.lines) terminals += line.terminals.size();
    // A postgres setting goes before sqlite. Making a store opens nothing: the writer thread does
    // that, so --check can make one just to describe it.
    std::unique_ptr<Store> store = config.postgres.empty() ? MakeSqliteStore(config.sqlite, config.name)
                                                           : MakePostgresStore(config.postgres, config.name);
    if (check) {
        std::printf("%s: good: collector \"%s\", %zu %s, %zu %s, store %s, http on %s\n", config_path.c_str(),
                    config.name.c_str(), config.lines.size(), config.lines.size() == 1 ? "line" : "lines", terminals,
                    terminals == 1 ? "terminal" : "terminals", store->Describe().c_str(), config.listen.c_str());
        return 0;
    }
    // Comes after --check, which therefore wins when both are given, and before any socket or
    // thread exists that execv would cut off.
    if (!trace.empty()) return RunWithTrace(trace, rest);

    ::signal(SIGPIPE, SIG_IGN);

    std::vector<LineStatus> lines;
    std::vector<std::pair<std::string, std::uint8_t>> keys;
    // Board and threads share this order: line i of the configuration is line i on the board. keys
    // lists each terminal as (line name, address) for the writer to look up its last record.
    for (LineConfig const &line : config.lines) {
        LineStatus s;
        s.name = line.name;
        s.where = line.Where();
        s.quietAfterS = line.quietAfterS;
        for (std::uint8_t const a : line.terminals) {
            TerminalStatus t;
            t.address = a;
            s.terminals.push_back(t);
            keys.emplace_back(line.name, a);
        }
        lines.push_back(std::move(s));
    }
    StatusBoard board(config.name, std::move(lines));
    Stopper stopper;
    StatusServer http(config, board);
    std::string why;
    // Bound before the first thread starts, so a failure can end the program with nothing to join.
    if (!http.Bind(why)) {
        std::fprintf(stderr, "quelto-collector: %s; nothing was started\n", why.c_str());
        return 1;
    }
    Writer writer(*store, board, stopper, std::move(keys));
    Log("collector \"" + config.name + "\": " + std::to_string(config.lines.size()) +
        (config.lines.size() == 1 ? " line, " : " lines, ") + std::to_string(terminals) + " terminals, store " +
        store->Describe() + ", status on http://" + config.listen + "/");
    std::thread writing([&] { writer.Run(); });
    std::thread serving([&] { http.Run(); });
    std::vector<std::thread> polling;
    polling.reserve(config.lines.size());
    for (std::size_t i = 0; i < config.lines.size(); ++i) {
        // i is copied because the loop changes it; the rest is taken by reference and outlives the
        // threads, which are joined below.
        polling.emplace_back([&, i] { RunLine(config.lines[i], i, writer, board, stopper); });
    }
    // Says the threads are started, not that the store is open: the writer opens it itself and
    // tries again when that fails.
    sd_notify(0, "READY=1");

    std::uint64_t watchdog_us = 0;
    bool const watchdog = sd_watchdog_enabled(0, &watchdog_us) > 0;
    // Half the limit systemd gives: 30 s make a tick of 15 s, and a heartbeat 30 s old or older is
    // no longer reported as alive.
    auto const tick = watchdog ? std::chrono::microseconds(watchdog_us / 2) : std::chrono::microseconds(1000000);
    int signal_number = 0;
    for (;;) {
        timespec wait{};
        wait.tv_sec = static_cast<time_t>(tick.count() / 1000000);
        // A tick of 1500000 us becomes 1 s and 500000000 ns.
        wait.tv_nsec = static_cast<long>(tick.count() % 1000000) * 1000;
        // Gives -1 when the tick passes without a signal, and the loop goes round.
        signal_number = sigtimedwait(&stopping, nullptr, &wait);
        if (signal_number > 0) break;
        // Alive only while the writer goes round: a stuck commit is a stuck service.
        if (watchdog && std::chrono::steady_clock::now() - writer.Heartbeat() < tick * 2) {
            sd_notify(0, "WATCHDOG=1");
        }
    }
    sd_notify(0, "STOPPING=1");
    Log(std::string("stopping (") + (signal_number == SIGTERM ? "SIGTERM" : "SIGINT") +
        "): the exchanges in progress end, their records kept and acknowledged");
    // The order matters: lines may still be waiting for the writer to commit their records, so it
    // is told to finish only once they have all ended. The HTTP side goes last and can show the
    // status until then.
    stopper.Stop();
    for (std::thread &t : polling) t.join();
    writer.Finish();
    writing.join();
    http.Stop();
    serving.join();
    // Taken after every thread has ended, so the totals are final.
    Snapshot const s = board.Take();
    Log("stopped: " + std::to_string(s.store.records) + " records kept in " + std::to_string(s.store.commits) +
        " commits");
    return 0;
}
