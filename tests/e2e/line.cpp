/*
 * Turns the harness's environment variables into line settings and runs the fixture's life around
 * each test. SetUp picks the line for the test's parameter, resets its simulator and creates an
 * unconnected handle; a test then calls Open to configure and connect it, and TearDown destroys
 * it.
 */
#include "tests/e2e/line.h"

#include <cstdlib>

#include "platform/os.h"

namespace e2e {

namespace {
// Unset and non-numeric variables both give 0, which callers take as absent.
int EnvInt(char const *name) {
    char const *v = std::getenv(name);
    return v != nullptr ? std::atoi(v) : 0;
}

LineSetup const *Load(char const *prefix) {
    auto *s = new LineSetup;
    std::string const p = prefix;
    s->control = static_cast<std::uint16_t>(EnvInt((p + "_CONTROL").c_str()));
    s->com = EnvInt((p + "_COM").c_str());
    s->comDigit = EnvInt((p + "_COM_DIGIT").c_str());
    if (char const *port = std::getenv((p + "_PORT").c_str())) s->tcpPort = port;
    // A control port of 0 marks the link as not offered, so SetupFor hands out nullptr for it.
    if (s->control == 0) {
        delete s;
        return nullptr;
    }
    return s;
}
}  // namespace

LineSetup const *SetupFor(LinkKind kind) {
    // The first call reads the settings of all three links; they stay allocated until the process
    // ends, so fixtures may keep the pointer.
    static LineSetup const *serial = Load("QUELTO_E2E_SERIAL");
    static LineSetup const *tcp = Load("QUELTO_E2E_TCP");
    static LineSetup const *ser2net = Load("QUELTO_E2E_SER2NET");
    switch (kind) {
        case LinkKind::Serial: return serial;
        case LinkKind::Tcp: return tcp;
        case LinkKind::Ser2net: return ser2net;
    }
    return nullptr;
}

std::string LinkName(testing::TestParamInfo<LinkKind> const &info) {
    switch (info.param) {
        case LinkKind::Serial: return "Serial";
        case LinkKind::Tcp: return "Tcp";
        case LinkKind::Ser2net: return "Ser2net";
    }
    return "Unknown";
}

bool UnderWine() { return EnvInt("QUELTO_E2E_UNDER_WINE") == 1; }

double NowMs() { return static_cast<double>(quelto::os::MonotonicNs()) / 1e6; }

void LineTest::SetUp() {
    SetSimFailure([](std::string const &message) { ADD_FAILURE() << message; });
    line = SetupFor(GetParam());
    ASSERT_NE(line, nullptr) << "the harness offers no line of this kind";
    sim = std::make_unique<Sim>(line->control);
    sim->Reset();
    h = q.Quelto_Create();
    ASSERT_NE(h, nullptr);
}

void LineTest::TearDown() {
    // GoogleTest runs TearDown even after a failed SetUp, when h may still be null.
    if (h != nullptr) q.Quelto_Destroy(h);
}

// The timeout applies to TCP links only; a serial line ignores it.
void LineTest::Open(char const *tcpTimeoutMs) {
    if (IsTcp()) {
        ASSERT_EQ(q.Quelto_TcpIpEx(h, "127.0.0.1", line->tcpPort.c_str(), tcpTimeoutMs), 1);
    } else {
        ASSERT_EQ(q.Quelto_SetupEx(h, static_cast<std::uint32_t>(line->com), '7', '1', 'N'), 1);
    }
    ASSERT_EQ(q.Quelto_Connect(h), 1);
    sim->Clear();  // what the connect brought is no part of the test
}

}  // namespace e2e
