// Line settings, TCP/IP settings and the reply waits, on handles that are
// not connected.
#include <gtest/gtest.h>

#include <vector>

#include "include/quelto.h"
#include "link/reply_wait.h"
#include "link/serial_link.h"
#include "link/transport.h"
#include "platform/os.h"
#include "records/link_context.h"
#include "tests/unit/handle.h"

using namespace quelto;

TEST(SerialSetup, BuildsTheLineSettings) {
    TestHandle const h;
    // The arguments are character codes, not numbers: '7' selects 9600 baud, and '1' names port 1
    // or one stop bit by its position.
    ASSERT_EQ(Quelto_Setup(h.h, '1', '7', '1', 'N'), 1);
    os::LineSettings const &d = h.c().dcb;
    EXPECT_EQ(h.c().comPort, 1);
    EXPECT_EQ(d.DCBlength, sizeof(os::LineSettings));
    EXPECT_EQ(d.BaudRate, 9600u);
    EXPECT_EQ(d.flags, 0x1013u);
    EXPECT_EQ(d.ByteSize, 8);
    EXPECT_EQ(d.Parity, os::kNoParity);
    EXPECT_EQ(d.StopBits, os::kOneStopBit);
    EXPECT_EQ(d.XonLim, 2048);
    EXPECT_EQ(d.XoffLim, 2048);
    // 0x11 and 0x13 are the ASCII control characters customarily used as XON and XOFF.
    EXPECT_EQ(d.XonChar, 0x11);
    EXPECT_EQ(d.XoffChar, 0x13);
    EXPECT_EQ(d.ErrorChar, 0);
    EXPECT_EQ(d.EofChar, 0);
    EXPECT_EQ(d.EvtChar, 0);
}

TEST(SerialSetup, EveryCode) {
    struct Baud {
        char code;
        std::uint32_t rate;
        std::uint32_t turnaround, reply;
    };
    // Both waits are in milliseconds and shrink as the rate rises, but towards a floor: the
    // turnaround goes from 138 to 11, where the three fastest rates share it, and the reply wait
    // from 12000 to 2020.
    std::vector<Baud> const bauds = {{'2', 300, 138, 12000}, {'3', 600, 74, 7000},   {'4', 1200, 42, 4500},
                                     {'5', 2400, 26, 3250},  {'6', 4800, 18, 2600},  {'7', 9600, 14, 2300},
                                     {'8', 19200, 12, 2150}, {'9', 38400, 11, 2075}, {'A', 57600, 11, 2038},
                                     {'B', 115200, 11, 2020}};
    TestHandle const h;
    for (Baud const &b : bauds) {
        ASSERT_EQ(Quelto_Setup(h.h, '3', static_cast<std::uint32_t>(b.code), '2', 'E'), 1) << b.code;
        EXPECT_EQ(h.c().dcb.BaudRate, b.rate);
        EXPECT_EQ(TurnaroundMs(h.c()), b.turnaround) << b.code;
        EXPECT_EQ(DefaultReplyWaitMs(h.c()), b.reply) << b.code;
    }
    // Port and stop bits come from the last of the ten calls, each of which replaced the settings
    // before it on the same handle.
    EXPECT_EQ(h.c().comPort, 3);
    EXPECT_EQ(h.c().dcb.StopBits, os::kTwoStopBits);
    for (auto const &[code, parity] : std::vector<std::pair<char, std::uint8_t>>{
             {'E', os::kEvenParity}, {'N', os::kNoParity}, {'O', os::kOddParity}, {'S', os::kSpaceParity}}) {
        ASSERT_EQ(Quelto_Setup(h.h, '9', '7', '1', static_cast<std::uint32_t>(code)), 1);
        EXPECT_EQ(h.c().dcb.Parity, parity);
    }
    // The modem line waits 7000 ms whatever the rate.
    h.c().modemMode = 1;
    // The last Setup left the line at 9600 baud, whose own default would be 2300, so modem mode
    // overrides the rate table.
    EXPECT_EQ(DefaultReplyWaitMs(h.c()), 7000u);
}

TEST(SerialSetup, RefusedCodes) {
    struct Codes {
        std::uint32_t port, baud, stop, parity;
    };
    // Each row spoils one argument. '1', ':', '@' and 'C' lie just outside the accepted rates '2'
    // to '9' and 'A' to 'B', and '0' and ':' just outside the ports. The 'n' shows that case
    // counts, and 0x100 + '1' that more than the low byte is compared.
    std::vector<Codes> const refused = {
        {'1', '7', '1', 'M'}, {'1', '7', '3', 'N'},         {'1', ':', '1', 'N'}, {'1', '@', '1', 'N'},
        {'1', '1', '1', 'N'}, {'1', 'C', '1', 'N'},         {'0', '7', '1', 'N'}, {':', '7', '1', 'N'},
        {'1', '7', '1', 'n'}, {0x100 + '1', '7', '1', 'N'},
    };
    TestHandle const h;
    for (Codes const &c : refused) {
        EXPECT_EQ(Quelto_Setup(h.h, c.port, c.baud, c.stop, c.parity), 0) << c.port << c.baud << c.stop << c.parity;
    }
    // Codes are compared in their low 16 bits only.
    EXPECT_EQ(Quelto_Setup(h.h, 0x10000 + '2', 0x10000 + '7', '1', 'N'), 1);
    // 0x10000 + '2' is '2' once the bits above the low 16 are dropped.
    EXPECT_EQ(h.c().comPort, 2);
    // After a refusal the settings are incomplete: a rate the table does not know.
    EXPECT_EQ(Quelto_Setup(h.h, '1', ':', '1', 'N'), 0);
    EXPECT_EQ(h.c().dcb.BaudRate, 0u);
    // An unknown rate still yields usable waits, 18 and 4500 ms, rather than 0.
    EXPECT_EQ(TurnaroundMs(h.c()), 18u);
    EXPECT_EQ(DefaultReplyWaitMs(h.c()), 4500u);
}

TEST(SerialSetup, NumberedPorts) {
    TestHandle const h;
    // The port is a plain number here, so 12 is port 12, while rate, stop bits and parity stay
    // character codes.
    EXPECT_EQ(Quelto_SetupEx(h.h, 0, '7', '1', 'N'), 0);
    EXPECT_EQ(Quelto_SetupEx(h.h, 12, '7', '1', 'N'), 1);
    EXPECT_EQ(h.c().comPort, 12);
    EXPECT_EQ(Quelto_SetupEx(h.h, 255, '7', '1', 'N'), 1);
    EXPECT_EQ(h.c().comPort, 255);
    EXPECT_EQ(Quelto_SetupEx(h.h, 256 + 4, '7', '1', 'N'), 1);  // the low 8 bits
    EXPECT_EQ(h.c().comPort, 4);
    EXPECT_EQ(Quelto_SetupEx(h.h, 256, '7', '1', 'N'), 0);  // names no port
}

TEST(SerialSetup, SwitchesAnUnconnectedTcpHandleToTheSerialLink) {
    TestHandle const h;
    ASSERT_EQ(Quelto_TcpIpEx(h.h, "127.0.0.1", "23", "1000"), 1);
    EXPECT_EQ(h.c().tcpMode, 1);
    EXPECT_EQ(Quelto_Setup(h.h, '1', '7', '1', 'N'), 1);
    EXPECT_EQ(h.c().tcpMode, 0);
    Quelto_Disconnect(h.h);  // not connected: only the flags change
    EXPECT_EQ(h.c().connected, 0);
}

TEST(TcpSetup, AddressPortAndWait) {
    TestHandle const h;
    ASSERT_EQ(Quelto_TcpIp(h.h, "192.168.1.20", "23", "3"), 1);
    os::SockAddrIn const &a = h.c().peerAddress;
    EXPECT_EQ(a.family, os::kAfInet);
    // Read byte by byte, so the check holds whatever the byte order of the machine. The pointer
    // leads into the context and therefore also sees the port set by later calls.
    auto const *port = reinterpret_cast<std::uint8_t const *>(&a.port);
    EXPECT_EQ(port[0], 0);
    EXPECT_EQ(port[1], 23);  // network byte order
    auto const *address = reinterpret_cast<std::uint8_t const *>(&a.address);
    EXPECT_EQ(std::vector<int>(address, address + 4), (std::vector<int>{192, 168, 1, 20}));
    // Quelto_TcpIp takes seconds, so "3" gives 3000, while Quelto_TcpIpEx takes milliseconds.
    EXPECT_EQ(ReplyWaitMs(h.c()), 3000u);
    EXPECT_EQ(DefaultReplyWaitMs(h.c()), 3000u);

    ASSERT_EQ(Quelto_TcpIpEx(h.h, "192.168.1.20", "23", "2500"), 1);
    EXPECT_EQ(ReplyWaitMs(h.c()), 2500u);
    ASSERT_EQ(Quelto_TcpIp(h.h, "192.168.1.20", "23", "5000000"), 1);
    // 5000000 seconds would be 5000000000 ms, more than 32 bits hold. The seconds are held to
    // 4294967, the most that still fits after the multiplication.
    EXPECT_EQ(ReplyWaitMs(h.c()), 4294967u * 1000u);
    // Formatted input: blanks, a sign, and anything after the digits.
    ASSERT_EQ(Quelto_TcpIpEx(h.h, "localhost", "  +8023xyz", "750ms"), 1);
    EXPECT_EQ(port[0] * 256 + port[1], 8023);
    EXPECT_EQ(ReplyWaitMs(h.c()), 750u);
}

TEST(TcpSetup, Refusals) {
    TestHandle const h;
    EXPECT_EQ(Quelto_TcpIpEx(h.h, "127.0.0.1", "x", "1000"), 0);
    EXPECT_EQ(h.c().tcpMode, 1);        // already switched
    EXPECT_EQ(Quelto_Connect(h.h), 0);  // no address was ever set
    EXPECT_EQ(Quelto_TcpIpEx(h.h, "127.0.0.1", "23", ""), 0);
    // The .invalid domain is reserved and never resolves, so this refusal needs no particular
    // network.
    EXPECT_EQ(Quelto_TcpIpEx(h.h, "no-such-host.invalid", "23", "1000"), 0);
    EXPECT_EQ(ReplyWaitMs(h.c()), 1000u);  // a refusal after parsing keeps the new wait
    // Family 0 shows that none of the three refused calls wrote an address.
    EXPECT_EQ(h.c().peerAddress.family, 0);
}

TEST(Delay, SerialOverride) {
    TestHandle const h;
    ASSERT_EQ(Quelto_Setup(h.h, '1', '7', '1', 'N'), 1);
    std::uint32_t wait = 500;
    // The variable works both ways: the new wait goes in and the one in force before comes out.
    // The result is 1 if that was the default and 0 if it was an override. So 500 in gives 2300
    // and 1, and then 0 in gives 500 and 0.
    EXPECT_EQ(Quelto_DelayEx(h.h, &wait), 1u);
    EXPECT_EQ(wait, 2300u);
    EXPECT_EQ(ReplyWaitMs(h.c()), 500u);
    EXPECT_EQ(TurnaroundMs(h.c()), 0u);  // none while an override is set
    wait = 0;
    EXPECT_EQ(Quelto_DelayEx(h.h, &wait), 0u);
    EXPECT_EQ(wait, 500u);
    EXPECT_EQ(ReplyWaitMs(h.c()), 2300u);  // the default again
    // This form takes the wait by value, so the result alone tells what was replaced: the default
    // first, then the 700.
    EXPECT_EQ(Quelto_Delay(h.h, 700), 1u);
    EXPECT_EQ(Quelto_Delay(h.h, 0), 0u);
}

TEST(Delay, TcpWait) {
    TestHandle const h;
    ASSERT_EQ(Quelto_TcpIpEx(h.h, "127.0.0.1", "23", "3000"), 1);
    std::uint32_t wait = 800;
    EXPECT_EQ(Quelto_DelayEx(h.h, &wait), 1u);
    EXPECT_EQ(wait, 3000u);
    EXPECT_EQ(ReplyWaitMs(h.c()), 800u);
    wait = 0;
    EXPECT_EQ(Quelto_DelayEx(h.h, &wait), 0u);
    EXPECT_EQ(wait, 800u);
    // On TCP/IP the default is the wait given at setup, and dropping the override brings back
    // 3000, not a value from the rate table.
    EXPECT_EQ(ReplyWaitMs(h.c()), 3000u);
    // TCP/IP has its own turnaround: 5 is neither in the serial table nor its fallback of 18.
    EXPECT_EQ(TurnaroundMs(h.c()), 5u);
}
