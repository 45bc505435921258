// How fast the library answers and how little CPU it burns while it waits,
// against the terminal simulator (started by tests/e2e/harness.py, which
// says where the lines are through QUELTO_E2E_* variables).
//
//   a) CPU time used during the 2300 ms reply wait at 9600 bit/s with a
//      silent terminal;
//   b) time from the last byte of a reply leaving the simulator to the
//      return of Quelto_POLL, over a pty and over TCP;
//   c) the Quelto_POLL round trip over TCP beyond its 5 ms turnaround;
//   P4) downloads and uploads over a paced pty (16 KiB at 9600 bit/s, 64 KiB
//      at 115200 bit/s) and over TCP (64 KiB), beside the floor the protocol
//      sets: every byte's time on the wire, the turnaround before each
//      request, 8 ms after each step and 75 ms after each ACK;
//   P5) 64 handles on 64 threads, each downloading over TCP to its own
//      simulated line at once, against one line alone, and the CPU used;
//   P6) as many lines as the harness gives (1024), each a handle on a thread
//      of its own polling its terminal, then downloading 16 KiB, against one
//      line alone: the rates, the CPU, the memory per handle, descriptors.
//
// "bench P4" (and a case, e.g. "P4 tcp-download"), "bench P5" or "bench P6"
// (and "plot") runs that part alone; P6 runs only when asked for.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/os.h"
#include "tests/e2e/product.h"
#include "tests/e2e/sim.h"

namespace os = quelto::os;
using e2e::Lib;
using e2e::Sim;
using Bytes = e2e::Bytes;

namespace {
constexpr int kPolls = 200;

std::uint16_t EnvPort(char const *name) {
    char const *v = std::getenv(name);
    if (v == nullptr) {
        std::fprintf(stderr, "%s is not set: run me through tests/e2e/harness.py\n", name);
        std::exit(2);
    }
    return static_cast<std::uint16_t>(std::atoi(v));
}

// The simulator's clock minus ours, from the exchange with the least delay.
std::int64_t ClockOffsetNs(Sim &sim) {
    std::int64_t best = 0;
    std::uint64_t bestSpan = ~std::uint64_t{0};
    for (int i = 0; i < 50; ++i) {
        std::uint64_t const before = os::MonotonicNs();
        std::uint64_t const theirs = sim.Now();
        std::uint64_t const after = os::MonotonicNs();
        if (after - before < bestSpan) {
            bestSpan = after - before;
            best = static_cast<std::int64_t>(theirs) - static_cast<std::int64_t>(before + (after - before) / 2);
        }
    }
    std::printf("   (clock offset taken over a control exchange of %.3f ms)\n", static_cast<double>(bestSpan) / 1e6);
    return best;
}

struct Stats {
    double median, p90, max;
};
Stats Summarise(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[v.size() * 9 / 10], v.back()};
}

QueltoHandle OpenSerial(int com, char baud) {
    QueltoHandle h = Lib().Quelto_Create();
    if (Lib().Quelto_SetupEx(h, static_cast<std::uint32_t>(com), static_cast<std::uint32_t>(baud), '1', 'N') != 1 ||
        Lib().Quelto_Connect(h) != 1) {
        std::fprintf(stderr, "cannot open COM%d\n", com);
        std::exit(2);
    }
    return h;
}

QueltoHandle OpenTcp(std::string const &port) {
    QueltoHandle h = Lib().Quelto_Create();
    if (Lib().Quelto_TcpIpEx(h, "127.0.0.1", port.c_str(), "2000") != 1 || Lib().Quelto_Connect(h) != 1) {
        std::fprintf(stderr, "cannot connect to port %s\n", port.c_str());
        std::exit(2);
    }
    return h;
}

// a) The silent terminal: nobody answers at address 3.
void SilentWait(int com) {
    QueltoHandle h = OpenSerial(com, '7');
    double worst = 0;
    double wallMs = 0;
    for (int i = 0; i < 3; ++i) {
        std::uint64_t const wall0 = os::MonotonicNs();
        std::uint64_t const cpu0 = os::ProcessCpuNs();
        std::uint16_t const r = Lib().Quelto_BELL(h, 3);
        std::uint64_t const cpu = os::ProcessCpuNs() - cpu0;
        std::uint64_t const wall = os::MonotonicNs() - wall0;
        if (r != QUELTO_NO_REPLY) std::fprintf(stderr, "unexpected result %u\n", r);
        worst = std::max(worst, 100.0 * static_cast<double>(cpu) / static_cast<double>(wall));
        wallMs = static_cast<double>(wall) / 1e6;
    }
    std::printf("a) silent terminal, 9600 bit/s: wait %.0f ms, CPU %.3f%% of the wait (worst of 3)\n", wallMs, worst);
    Lib().Quelto_Destroy(h);
}

// b) and c): polls answered with EOT at once.
void Polls(char const *name, QueltoHandle h, Sim &sim, bool tcp) {
    std::int64_t const offset = ClockOffsetNs(sim);
    std::vector<double> afterReply, beyondTurnaround;
    std::uint8_t data[256];
    std::uint8_t length = 0;
    for (int i = 0; i < kPolls; ++i) {
        std::uint64_t const start = os::MonotonicNs();
        std::uint16_t const r = Lib().Quelto_POLL(h, 1, data, &length);
        std::uint64_t const end = os::MonotonicNs();
        if (r != QUELTO_NOTHING_TO_SEND) {
            std::fprintf(stderr, "%s: poll gave %u\n", name, r);
            continue;
        }
        double const lastByte = static_cast<double>(static_cast<std::int64_t>(sim.TxDone()) - offset);
        afterReply.push_back((static_cast<double>(end) - lastByte) / 1e6);
        beyondTurnaround.push_back(static_cast<double>(end - start) / 1e6 - 5.0);
    }
    Stats const b = Summarise(afterReply);
    std::printf("b) %s: last reply byte to return: median %.3f ms, p90 %.3f ms, max %.3f ms (%d polls)\n", name,
                b.median, b.p90, b.max, kPolls);
    if (tcp) {
        Stats const c = Summarise(beyondTurnaround);
        std::printf("c) %s: poll round trip beyond the 5 ms turnaround: median %.3f ms, p90 %.3f ms\n", name, c.median,
                    c.p90);
    }
}
// ---- P4 and P5: background transfers.
Bytes Pattern(std::size_t n) {
    Bytes b(n);
    std::uint32_t x = 12345;
    for (auto &v : b) {
        x = x * 1103515245u + 12345u;
        v = static_cast<std::uint8_t>(x >> 16);
    }
    return b;
}

std::string NameHex(char const *name) { return e2e::ToHex(Bytes(name, name + std::strlen(name))); }

double Seconds(std::uint64_t ns) { return static_cast<double>(ns) / 1e9; }

// Runs one transfer on h and waits for its end, asking every pollMs; the
// seconds it took and its state.
double RunTransfer(QueltoHandle h, bool download, Bytes &data, std::uint16_t *state, std::uint32_t pollMs) {
    QueltoMemoryBlock const m{data.data(), static_cast<std::uint32_t>(data.size())};
    std::uint64_t const start = os::MonotonicNs();
    std::uint16_t const ok = download ? Lib().Quelto_DnLoadEx(h, 1, 0, 3, "BENCH", 2, &m)
                                      : Lib().Quelto_UpLoadEx(h, 1, 0, 3, "BENCH", 2, &m);
    if (ok != 1) {
        *state = 0xFF;
        return 0;
    }
    do {
        os::SleepMs(pollMs);
        *state = Lib().Quelto_StLoad(h, 0, nullptr, nullptr);
    } while (*state == QUELTO_TRANSFER_RUNNING);
    return Seconds(os::MonotonicNs() - start);
}

// The floor from what the simulator saw: per request a turnaround and the 8 ms
// step, per ACK 75 ms more, the simulator's own delay before each answer, and
// every byte's time at the baud rate (a reply's first byte leaves as soon as it
// is due, so one byte time less per reply).
double FloorSeconds(Sim &sim, std::uint32_t baud, std::uint32_t turnaroundMs) {
    std::vector<e2e::Request> const requests = sim.Requests();
    std::size_t acks = 0, answered = 0;
    for (e2e::Request const &r : requests) {
        if (r.kind == "ack") ++acks;
        if (r.kind != "ack") ++answered;
    }
    double floor = static_cast<double>(requests.size()) * (turnaroundMs + 8) / 1e3 + static_cast<double>(acks) * 0.075;
    // The simulator's own delay before each answer.
    std::string const lags = sim.Cmd("lags");
    for (char const *at = lags.c_str(); *at != 0; ++at) {
        if (*at >= '0' && *at <= '9') {
            char *end = nullptr;
            floor += static_cast<double>(std::strtoull(at, &end, 10)) / 1e9;
            at = end - 1;
        }
    }
    if (baud != 0) {
        double const byte = 10.0 / baud;
        floor += static_cast<double>(sim.Rx().size()) * byte;
        floor += (static_cast<double>(sim.Tx().size()) - static_cast<double>(answered)) * byte;
    }
    return floor;
}

void P4Case(char const *name, QueltoHandle h, Sim &sim, std::uint32_t baud, std::uint32_t turnaroundMs,
            std::size_t size, bool download) {
    sim.Reset();
    sim.Cmd(baud != 0 ? "pace on" : "pace off");
    sim.Cmd(baud != 0 ? "pacein on" : "pacein off");
    if (baud != 0) sim.Cmd("baud " + std::to_string(baud));
    Bytes data = Pattern(size);
    if (!download) {
        sim.Cmd("putfile 1 " + NameHex("BENCH") + " " + e2e::ToHex(data));
        sim.Cmd("upload 1 blocksize=frame");
        std::fill(data.begin(), data.end(), 0);
    }
    sim.Clear();
    std::uint16_t state = 0;
    double const took = RunTransfer(h, download, data, &state, 20);
    double const floor = FloorSeconds(sim, baud, turnaroundMs);
    // Both ways the terminal's file and the host's memory hold the same bytes at the end.
    bool const same = e2e::Hex(sim.Cmd("getfile 1 " + NameHex("BENCH"))) == data;
    std::printf("P4) %-22s %-8s %6zu bytes: %8.3f s, floor %8.3f s, library adds %+6.2f%% (state %u%s)\n", name,
                download ? "download" : "upload", size, took, floor, 100.0 * (took - floor) / floor, state,
                same ? "" : ", DATA DIFFERS");
    sim.Cmd("pace off");
    sim.Cmd("pacein off");
}

// only: words joined by '-' (9600, 115200, tcp; download, upload), each of
// which a case's key must hold, e.g. "tcp-download"; empty: every case.
void P4(int com, Sim &serial, Sim &tcp, std::string const &only) {
    auto const wanted = [&](char const *line, bool download) {
        std::string const key = std::string(line) + (download ? "-download" : "-upload");
        for (std::size_t at = 0; at < only.size();) {
            std::size_t const end = std::min(only.find('-', at), only.size());
            if (key.find(only.substr(at, end - at)) == std::string::npos) return false;
            at = end + 1;
        }
        return true;
    };
    for (bool const download : {true, false}) {
        if (wanted("9600", download)) {
            QueltoHandle h = OpenSerial(com, '7');
            P4Case("pty 9600 bit/s", h, serial, 9600, 14, 16 * 1024, download);
            Lib().Quelto_Destroy(h);
        }
        if (wanted("115200", download)) {
            QueltoHandle h = OpenSerial(com, 'B');
            P4Case("pty 115200 bit/s", h, serial, 115200, 11, 64 * 1024, download);
            Lib().Quelto_Destroy(h);
        }
        if (wanted("tcp", download)) {
            QueltoHandle h = OpenTcp(std::getenv("QUELTO_E2E_TCP_PORT"));
            P4Case("TCP loopback", h, tcp, 0, 5, 64 * 1024, download);
            Lib().Quelto_Destroy(h);
        }
    }
}

struct Line {
    std::string port;
    std::uint16_t control;
};

// The harness's extra TCP lines (--tcp-lines), each "port/control".
std::vector<Line> TcpLines() {
    std::vector<Line> lines;
    char const *list = std::getenv("QUELTO_E2E_TCP_LINES");
    for (char const *at = list != nullptr ? list : ""; *at != 0;) {
        char const *end = std::strchr(at, ',');
        std::string const item(at, end != nullptr ? end : at + std::strlen(at));
        std::size_t const slash = item.find('/');
        lines.push_back({item.substr(0, slash), static_cast<std::uint16_t>(std::atoi(item.c_str() + slash + 1))});
        at = end != nullptr ? end + 1 : at + item.size();
    }
    return lines;
}

void P5() {
    std::vector<Line> const lines = TcpLines();
    if (lines.empty()) {
        std::printf("P5) skipped: no lines (harness --tcp-lines 64)\n");
        return;
    }
    constexpr std::size_t kSize = 16 * 1024;
    auto const run = [&](std::size_t count) {
        std::vector<QueltoHandle> handles;
        for (std::size_t i = 0; i < count; ++i) {
            Sim(lines[i].control).Reset();
            handles.push_back(OpenTcp(lines[i].port));
        }
        std::vector<Bytes> data(count, Pattern(kSize));
        std::vector<std::uint16_t> states(count, 0);
        std::uint64_t const cpu0 = os::ProcessCpuNs();
        std::uint64_t const wall0 = os::MonotonicNs();
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < count; ++i) {
            threads.emplace_back([&, i] { RunTransfer(handles[i], true, data[i], &states[i], 50); });
        }
        for (std::thread &t : threads) t.join();
        double const wall = Seconds(os::MonotonicNs() - wall0);
        double const cpu = Seconds(os::ProcessCpuNs() - cpu0);
        std::size_t finished = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (states[i] == QUELTO_TRANSFER_FINISHED &&
                e2e::Hex(Sim(lines[i].control).Cmd("getfile 1 " + NameHex("BENCH"))) == data[i]) {
                ++finished;
            }
            Lib().Quelto_Destroy(handles[i]);
        }
        std::printf("P5) %2zu line(s) at once, %zu bytes each: %.3f s, CPU %.3f s = %.3f cores, %zu finished intact\n",
                    count, kSize, wall, cpu, cpu / wall, finished);
        return wall;
    };
    double const one = run(1);
    double const all = run(std::min<std::size_t>(64, lines.size()));
    std::printf("P5) all lines at once against one alone: %+.2f%%\n", 100.0 * (all - one) / one);
}

// ---- P6: many lines from one process, each handle on a thread of its own.
constexpr double kP6PollSeconds = 15;

// Creates and connects a handle per line, on a few threads at once (each
// connect waits the adapter's 250 ms greeting out).
std::vector<QueltoHandle> ConnectAll(std::vector<Line> const &lines) {
    std::vector<QueltoHandle> handles(lines.size());
    constexpr std::size_t kConnectors = 32;
    std::vector<std::thread> connectors;
    for (std::size_t k = 0; k < kConnectors; ++k) {
        connectors.emplace_back([&, k] {
            for (std::size_t i = k; i < lines.size(); i += kConnectors) handles[i] = OpenTcp(lines[i].port);
        });
    }
    for (std::thread &t : connectors) t.join();
    return handles;
}

// Exchanges (a poll answered with nothing to send, and an ACK) on each of
// the first count handles at once, each on a thread of its own, for about
// seconds: the exchanges per second of one line on average, the CPU in
// cores, and the exchanges that went wrong.
struct PollRun {
    double perLine;  // exchanges per second
    double cores;
    std::uint64_t failed;
};
PollRun PollLines(std::vector<QueltoHandle> const &handles, std::size_t count, double seconds) {
    std::vector<std::uint64_t> done(count, 0), failed(count, 0);
    std::vector<double> took(count, 0);
    std::uint64_t const start = os::MonotonicNs() + 200'000'000;  // every thread waits for it
    std::uint64_t const until = start + static_cast<std::uint64_t>(seconds * 1e9);
    std::vector<std::thread> threads;
    threads.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        threads.emplace_back([&, i] {
            if (os::MonotonicNs() < start)
                os::SleepMs(static_cast<std::uint32_t>((start - os::MonotonicNs()) / 1000000));
            std::uint64_t const first = os::MonotonicNs();
            std::uint64_t now = first;
            std::uint8_t data[256];
            std::uint8_t length = 0;
            while (now < until) {
                if (Lib().Quelto_POLL(handles[i], 1, data, &length) != QUELTO_NOTHING_TO_SEND) ++failed[i];
                Lib().Quelto_ACK(handles[i], 1);
                ++done[i];
                now = os::MonotonicNs();
            }
            took[i] = Seconds(now - first);
        });
    }
    std::uint64_t const cpu0 = os::ProcessCpuNs();
    std::uint64_t const wall0 = os::MonotonicNs();
    for (std::thread &t : threads) t.join();
    double const wall = Seconds(os::MonotonicNs() - wall0);
    double const cpu = Seconds(os::ProcessCpuNs() - cpu0);
    PollRun r{0, cpu / wall, 0};
    for (std::size_t i = 0; i < count; ++i) {
        r.perLine += static_cast<double>(done[i]) / took[i] / static_cast<double>(count);
        r.failed += failed[i];
    }
    return r;
}

// A 16 KiB download on each of the first count handles at once: the mean
// seconds per line, the CPU in cores, and how many ended intact.
struct DownloadRun {
    double meanSeconds;
    double slowestSeconds;
    double cores;
    std::size_t intact;
};
DownloadRun DownloadLines(std::vector<QueltoHandle> const &handles, std::vector<Line> const &lines, std::size_t count) {
    constexpr std::size_t kSize = 16 * 1024;
    std::vector<Bytes> data(count, Pattern(kSize));
    std::vector<std::uint16_t> states(count, 0);
    std::vector<double> took(count, 0);
    std::uint64_t const cpu0 = os::ProcessCpuNs();
    std::uint64_t const wall0 = os::MonotonicNs();
    std::vector<std::thread> threads;
    threads.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        threads.emplace_back([&, i] { took[i] = RunTransfer(handles[i], true, data[i], &states[i], 50); });
    }
    for (std::thread &t : threads) t.join();
    double const wall = Seconds(os::MonotonicNs() - wall0);
    double const cpu = Seconds(os::ProcessCpuNs() - cpu0);
    DownloadRun r{0, 0, cpu / wall, 0};
    for (std::size_t i = 0; i < count; ++i) {
        r.meanSeconds += took[i] / static_cast<double>(count);
        r.slowestSeconds = std::max(r.slowestSeconds, took[i]);
        if (states[i] == QUELTO_TRANSFER_FINISHED &&
            e2e::Hex(Sim(lines[i].control).Cmd("getfile 1 " + NameHex("BENCH"))) == data[i]) {
            ++r.intact;
        }
    }
    return r;
}

char const *Verdict(bool met) { return met ? "met" : "MISSED"; }

// With plot, the poll runs for 1, 8, 64, 256 and all lines, one line of
// figures each ("P6) plot ...") for tools/bench --plot.
void P6(bool plot) {
    std::vector<Line> const lines = TcpLines();
    if (lines.size() < 2) {
        std::printf("P6) skipped: no lines (harness --tcp-lines 1024)\n");
        return;
    }
    std::size_t const n = lines.size();
    // A socket per handle, and room for the control connections and the rest.
    std::uint64_t const wanted = n + 256;
    std::uint64_t const was = os::RaiseDescriptorLimit(0);
    std::uint64_t const limit = os::RaiseDescriptorLimit(wanted);
    std::printf(
        "P6) %zu lines over TCP, each a handle on a thread of its own; descriptor limit %llu, %s %llu "
        "(wanted %llu)\n",
        n, static_cast<unsigned long long>(was), limit > was ? "raised to" : "kept at",
        static_cast<unsigned long long>(limit), static_cast<unsigned long long>(wanted));
    if (limit < wanted) {
        std::printf("P6) the descriptor limit cannot be raised far enough: stopped\n");
        return;
    }
    for (Line const &l : lines) Sim(l.control).Reset();
    std::uint64_t const rss0 = os::ResidentBytes();
    std::uint32_t const fds0 = os::OpenDescriptors();
    std::vector<QueltoHandle> const handles = ConnectAll(lines);
    std::uint64_t const rss1 = os::ResidentBytes();
    std::uint32_t const fds1 = os::OpenDescriptors();
    double const perHandleKiB = static_cast<double>(rss1 - rss0) / static_cast<double>(n) / 1024.0;
    std::printf(
        "P6) memory: resident %.1f MiB before, %.1f MiB with %zu handles connected: %.1f KiB a handle; "
        "descriptors %u before, %u after\n",
        static_cast<double>(rss0) / 1048576.0, static_cast<double>(rss1) / 1048576.0, n, perHandleKiB, fds0, fds1);

    PollRun const one = PollLines(handles, 1, kP6PollSeconds);
    std::printf("P6) poll and ACK, one line alone: %.2f exchanges/s (%.3f ms each), CPU %.4f cores\n", one.perLine,
                1e3 / one.perLine, one.cores);
    // The plot's run of all the lines is the one the figures below give, so
    // that the table and the text show the same measurement.
    PollRun all{};
    bool measured = false;
    if (plot) {
        for (std::size_t count : {std::size_t{1}, std::size_t{8}, std::size_t{64}, std::size_t{256}, n}) {
            if (count > n) continue;
            PollRun const r = count == 1 ? one : PollLines(handles, count, kP6PollSeconds);
            std::printf("P6) plot lines=%zu ms_per_exchange=%.4f cpu_cores=%.4f cpu_per_line=%.6f failed=%llu\n", count,
                        1e3 / r.perLine, r.cores, r.cores / static_cast<double>(count),
                        static_cast<unsigned long long>(r.failed));
            if (count == n) {
                all = r;
                measured = true;
            }
        }
    }
    if (!measured) all = PollLines(handles, n, kP6PollSeconds);
    double const ratePct = 100.0 * (all.perLine - one.perLine) / one.perLine;
    std::printf(
        "P6) poll and ACK, %zu lines at once: %.0f exchanges/s in all against %zu x %.2f = %.0f (%+.2f%% a "
        "line), CPU %.4f cores, %llu exchanges failed\n",
        n, all.perLine * static_cast<double>(n), n, one.perLine, one.perLine * static_cast<double>(n), ratePct,
        all.cores, static_cast<unsigned long long>(all.failed));

    for (Line const &l : lines) Sim(l.control).Reset();
    DownloadRun const dOne = DownloadLines(handles, lines, 1);
    std::printf("P6) 16 KiB download, one line alone: %.3f s, CPU %.3f cores, %s\n", dOne.meanSeconds, dOne.cores,
                dOne.intact == 1 ? "intact" : "NOT INTACT");
    for (Line const &l : lines) Sim(l.control).Reset();
    DownloadRun const dAll = DownloadLines(handles, lines, n);
    double const dPct = 100.0 * (dAll.meanSeconds - dOne.meanSeconds) / dOne.meanSeconds;
    std::printf(
        "P6) 16 KiB download on %zu lines at once: %.3f s a line on average (slowest %.3f s), %+.2f%% against "
        "one alone, CPU %.3f cores, %zu of %zu intact\n",
        n, dAll.meanSeconds, dAll.slowestSeconds, dPct, dAll.cores, dAll.intact, n);
    for (QueltoHandle h : handles) Lib().Quelto_Destroy(h);

    std::printf(
        "P6) targets: poll rate a line within 5%% of one alone: %s (%+.2f%%); CPU under one core: %s (%.4f); "
        "under 64 KiB a connected handle: %s (%.1f KiB); download within 5%% of one alone: %s (%+.2f%%); "
        "every transfer intact: %s (%zu of %zu)\n",
        Verdict(ratePct > -5.0), ratePct, Verdict(all.cores < 1.0), all.cores, Verdict(perHandleKiB < 64.0),
        perHandleKiB, Verdict(dPct < 5.0), dPct, Verdict(dAll.intact == n), dAll.intact, n);
}
}  // namespace

int main(int argc, char **argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is known, also through a pipe
    std::string const only = argc > 1 ? argv[1] : "";
    int const com = std::atoi(std::getenv("QUELTO_E2E_SERIAL_COM") ? std::getenv("QUELTO_E2E_SERIAL_COM") : "0");
    Sim serial(EnvPort("QUELTO_E2E_SERIAL_CONTROL"));
    Sim tcp(EnvPort("QUELTO_E2E_TCP_CONTROL"));
    serial.Reset();
    tcp.Reset();
    if (only == "P4" || only == "P5" || only == "P6") {
        if (only == "P4") P4(com, serial, tcp, argc > 2 ? argv[2] : "");
        if (only == "P5") P5();
        if (only == "P6") P6(argc > 2 && std::strcmp(argv[2], "plot") == 0);
        return 0;
    }

    SilentWait(com);

    QueltoHandle h = OpenSerial(com, 'B');
    Polls("pty as COM port", h, serial, false);
    Lib().Quelto_Destroy(h);

    h = OpenTcp(std::getenv("QUELTO_E2E_TCP_PORT"));
    Polls("TCP loopback", h, tcp, true);
    Lib().Quelto_Destroy(h);
    if (only.empty()) {
        P4(com, serial, tcp, "");
        P5();
    }
    return 0;
}
