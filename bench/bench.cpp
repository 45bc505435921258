// How fast the library answers and how little CPU it burns while it waits,
// against the terminal simulator (started by tests/e2e/harness.py, which
// says where the lines are through QUELTO_E2E_* variables).
//
//   a) CPU time used during the 2300 ms reply wait at 9600 bit/s with a
//      silent terminal;
//   b) time from the last byte of a reply leaving the simulator to the
//      return of Quelto_POLL, over a pty and over TCP;
//   c) the Quelto_POLL round trip over TCP beyond its 5 ms turnaround.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/os.h"
#include "tests/e2e/product.h"
#include "tests/e2e/sim.h"

namespace os = quelto::os;
using e2e::Lib;
using e2e::Sim;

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
}  // namespace

int main() {
    int const com = std::atoi(std::getenv("QUELTO_E2E_SERIAL_COM") ? std::getenv("QUELTO_E2E_SERIAL_COM") : "0");
    Sim serial(EnvPort("QUELTO_E2E_SERIAL_CONTROL"));
    Sim tcp(EnvPort("QUELTO_E2E_TCP_CONTROL"));
    serial.Reset();
    tcp.Reset();

    SilentWait(com);

    QueltoHandle h = OpenSerial(com, 'B');
    Polls("pty as COM port", h, serial, false);
    Lib().Quelto_Destroy(h);

    h = OpenTcp(std::getenv("QUELTO_E2E_TCP_PORT"));
    Polls("TCP loopback", h, tcp, true);
    Lib().Quelto_Destroy(h);
    return 0;
}
