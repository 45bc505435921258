// The fixture of the end-to-end tests: a handle of the product library on a
// line to the simulator, over a pty reached as a COM port, over TCP, or over
// TCP through a serial-to-network server to a pty.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/e2e/product.h"
#include "tests/e2e/sim.h"

namespace e2e {

enum class LinkKind { Serial, Tcp, Ser2net };

struct LineSetup {
    std::uint16_t control = 0;  // the simulator's control port
    int com = 0;                // serial: the COM number of the pty
    int comDigit = 0;           // serial: a single-digit COM number of the same pty
    std::string tcpPort;        // tcp, ser2net: the port to connect to
};

// From the environment the harness sets; nullptr when this link is not offered.
LineSetup const *SetupFor(LinkKind kind);
std::string LinkName(testing::TestParamInfo<LinkKind> const &info);

// True when the harness runs the program under Wine.
bool UnderWine();

// Milliseconds since some fixed moment, for measuring calls.
double NowMs();

class LineTest : public testing::TestWithParam<LinkKind> {
protected:
    void SetUp() override;
    void TearDown() override;

    // Configures the handle for the link and connects it.
    void Open(char const *tcpTimeoutMs = "1000");
    bool IsTcp() const { return GetParam() != LinkKind::Serial; }

    Product const &q = Lib();
    LineSetup const *line = nullptr;
    std::unique_ptr<Sim> sim;
    QueltoHandle h = nullptr;
};

// Played by the simulator: 1 and 2. Nobody answers at 3.
constexpr std::uint32_t kAddr = 1;
constexpr std::uint32_t kOtherAddr = 2;
constexpr std::uint32_t kNobody = 3;

}  // namespace e2e
