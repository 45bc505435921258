// Client of the terminal simulator's control port.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

using Bytes = std::vector<std::uint8_t>;

// What the client does when the simulator cannot be reached or refuses a
// command: by default it prints the message and ends the process.
using SimFailure = void (*)(std::string const &message);
void SetSimFailure(SimFailure handler);

Bytes Hex(std::string const &hex);
std::string ToHex(Bytes const &bytes);

// One request the simulator recognised on the line.
struct Request {
    std::uint64_t t = 0;  // monotonic ns, the simulator's clock
    std::string kind;     // poll, bell, esc, ack, nak, f0
    int addr = -1;
    std::string cmd;  // esc only
    Bytes data;       // esc only
};

class Sim {
public:
    explicit Sim(std::uint16_t controlPort);
    ~Sim();
    Sim(Sim const &) = delete;
    Sim &operator=(Sim const &) = delete;

    // Sends one command; the value after "OK", or a failed test on anything else.
    std::string Cmd(std::string const &line);

    void Reset() { Cmd("reset"); }
    void Clear() { Cmd("clear"); }
    Bytes Rx() { return Hex(Cmd("rx")); }
    Bytes Tx() { return Hex(Cmd("tx")); }
    std::vector<Request> Requests();
    std::uint64_t TxDone() { return std::stoull(Cmd("txdone")); }
    std::uint64_t Now() { return std::stoull(Cmd("now")); }

private:
    bool Connect();
    std::uint16_t port_;
    std::uintptr_t socket_;
    std::string pending_;
};

}  // namespace e2e
