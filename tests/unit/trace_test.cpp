// The line trace: nothing when off; whole lines from any thread when on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "commands/commands.h"
#include "include/quelto.h"
#include "platform/os.h"
#include "protocol/command_table.h"
#include "tests/unit/handle.h"
#include "tests/unit/scripted_link.h"
#include "trace/trace.h"

using namespace quelto;

namespace {
// Returns the lines without their newlines. A file that cannot be opened gives an empty vector, so
// the size checks in the tests catch a trace that was not written.
std::vector<std::string> Lines(std::string const &path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}
}  // namespace

TEST(Trace, OffWritesNothingOnWritesWholeLinesFromEveryThread) {
    // Other builds run this test at the same time: a file of its own.
    std::string const path = testing::TempDir() + "quelto-trace-" + std::to_string(os::MonotonicNs()) + ".trace";
    std::remove(path.c_str());
    // Starts from a known state: TraceTo takes no handle, so a trace switched on earlier in the
    // process would still be on here.
    TraceTo(nullptr);
    EXPECT_FALSE(TraceOn());
    TraceEvent(nullptr, "test", "never %d", 1);

    TraceTo(path.c_str());
    ASSERT_TRUE(TraceOn());
    // 41, 4D and 4F are the letters A, M and O; 02, 1B and 81 have no printable form and are
    // expected as dots, giving "..AMO." in the text column.
    std::uint8_t const bytes[] = {0x02, 0x1B, 0x41, 0x4D, 0x4F, 0x81};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &bytes] {
            for (int i = 0; i < 200; ++i) {
                TraceEvent(&bytes, "test", "thread %d event %d", t, i);
                TraceBytes(&bytes, TraceDirection::Out, bytes, sizeof bytes, "request ESC A, address 1");
            }
        });
    }
    for (std::thread &t : threads) t.join();
    // The trace is switched off only after the join, so no thread is still writing when the file
    // is read back.
    TraceTo(nullptr);

    std::vector<std::string> const lines = Lines(path);
    // One header line and two lines per turn: 1 + 4 * 200 * 2 = 1601. A lost, split or merged line
    // changes the count.
    ASSERT_EQ(lines.size(), 1u + 4 * 200 * 2);
    EXPECT_EQ(lines[0].rfind("# quelto trace, started ", 0), 0u);
    int events = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string const &l = lines[i];
        // The order of lines between threads is open, so each line is sorted by its content. One
        // that is neither a whole event nor the whole byte dump fails in the else branch.
        if (l.find(" test thread ") != std::string::npos) {
            ++events;
        } else {
            EXPECT_NE(l.find(" bytes out 021b414d4f81 \"..AMO.\" request ESC A, address 1"), std::string::npos) << l;
        }
    }
    EXPECT_EQ(events, 800);
    EXPECT_EQ(lines.back().find("never"), std::string::npos);
    std::remove(path.c_str());
}

// A long raw transfer is shown whole, up to 64 KiB a line; past that the line
// says how much it left out, and stays a line the capture converter reads.
TEST(Trace, LongTransfersAreShownWholeUpToTheirBound) {
    std::string const path = testing::TempDir() + "quelto-trace-long-" + std::to_string(os::MonotonicNs()) + ".trace";
    std::remove(path.c_str());
    // Ten bytes over the 65536 that one line shows, so the tail must report exactly 10 missing.
    std::vector<std::uint8_t> bytes(65536 + 10);
    // Letters from A to Z only: the text column then equals the bytes, with no dots to work out.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>('A' + i % 26);
    TraceTo(path.c_str());
    ASSERT_TRUE(TraceOn());
    TraceBytes(nullptr, TraceDirection::Out, bytes.data(), 5000, "raw send");
    TraceBytes(nullptr, TraceDirection::In, bytes.data(), bytes.size(), "raw receive");
    TraceTo(nullptr);
    std::vector<std::string> const lines = Lines(path);
    ASSERT_EQ(lines.size(), 3u);
    // Builds the end of a line from " bytes " on. The count is what the line should show, which
    // for the receive is 65536 of the 65546 bytes passed.
    auto expected = [&](char const *direction, std::size_t count, char const *tail) {
        std::string hex, text;
        char two[3];
        for (std::size_t i = 0; i < count; ++i) {
            std::snprintf(two, sizeof two, "%02x", bytes[i]);
            hex += two;
            text += static_cast<char>(bytes[i]);
        }
        return std::string(" bytes ") + direction + " " + hex + " \"" + text + "\" " + tail;
    };
    std::string const sent = expected("out", 5000, "raw send");
    ASSERT_GE(lines[1].size(), sent.size());
    // Only the end of the line is compared, because what stands before " bytes " is not fixed by
    // the test.
    EXPECT_EQ(lines[1].substr(lines[1].size() - sent.size()), sent);
    std::string const received = expected("in", 65536, "raw receive (10 more bytes not shown)");
    ASSERT_GE(lines[2].size(), received.size());
    EXPECT_EQ(lines[2].substr(lines[2].size() - received.size()), received);
    std::remove(path.c_str());
}

// What an exchange's lines say of escaped data and of a frame turned away,
// counted by the protocol's own decoder and checksum check.
TEST(Trace, AnExchangeCountsUnescapedBytesAndNamesAWrongChecksum) {
    using scripted::Bytes;
    std::string const path = testing::TempDir() + "quelto-trace-x-" + std::to_string(os::MonotonicNs()) + ".trace";
    std::remove(path.c_str());
    // STX, ESC R, the body as it goes on the wire, its checksum, ETX.
    auto reply = [](Bytes const &wire, bool sumRight) {
        Bytes frame(1 + 2 + wire.size() + 3);
        frame[0] = kStx;
        frame[1] = kEsc;
        frame[2] = 'R';
        std::copy(wire.begin(), wire.end(), frame.begin() + 3);
        AppendChecksum(frame.data() + 1, static_cast<std::uint8_t>(2 + wire.size()), 0);
        if (!sumRight) frame[frame.size() - 2] ^= 1;
        frame.back() = kEtx;  // in the seed's place
        return frame;
    };
    TestHandle const h;
    Quelto_TcpIpEx(h.h, "127.0.0.1", "4001", "100");
    scripted::ScriptedLink link(h.c(), scripted::ScriptedLink::Like::Tcp);
    Bytes const escaped{0x5C, 0x80, 0x41, 0x5C, 0x5C};  // 0x00, "A" and a backslash
    link.On(Bytes{AddressByte(1)}, Bytes{kAck});
    link.On(Bytes{AddressByte(1)}, {{0, reply(escaped, false)}, {0, reply(escaped, true)}});
    TraceTo(path.c_str());
    std::uint8_t const plain[] = {0x00, 0x41, 0x5C};
    EXPECT_EQ(Esc0(h.c(), 1, plain, sizeof plain), kAcknowledged);
    std::uint8_t data[256];
    std::uint8_t length = 0;
    EXPECT_EQ(EscR(h.c(), 1, data, &length), kReplyReceived);
    TraceTo(nullptr);
    std::string all;
    for (std::string const &l : Lines(path)) all += l + "\n";
    EXPECT_NE(all.find("request ESC 0, address 1, 5 data bytes (3 unescaped)"), std::string::npos) << all;
    EXPECT_NE(all.find("reply discarded: frame of 11 bytes, class 0x83, checksum wrong"), std::string::npos) << all;
    EXPECT_NE(all.find("checksum ok, body 7 bytes (5 unescaped)"), std::string::npos) << all;
    std::remove(path.c_str());
}
