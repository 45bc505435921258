// Background transfers on a scripted line: the dialogue of each worker byte
// by byte, its pauses, retries and failures, and the control calls from
// other threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "include/quelto.h"
#include "link/raw_io.h"
#include "platform/os.h"
#include "protocol/command_table.h"
#include "protocol/escaping.h"
#include "tests/file_bytes.h"
#include "tests/unit/handle.h"
#include "tests/unit/scripted_link.h"
#include "transfer/transfer_job.h"

using namespace quelto;
using scripted::Bytes;
using scripted::Hex;
using scripted::Piece;
using scripted::ScriptedLink;

namespace {
constexpr std::uint32_t kAddr = 1;
constexpr std::uint32_t kWaitMs = 40;  // the reply wait of the transfers here
// Allowance in milliseconds taken off each expected pause, so a small difference in clock readings
// does not fail the lower bounds.
constexpr double kEarlyMs = 1;

Bytes operator+(Bytes a, Bytes const &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Bytes Text(std::string const &s) { return Bytes(s.begin(), s.end()); }
// The buffer has room for two output bytes per input byte and one spare, and is then cut to the
// length EncodeBytes returns.
Bytes Escaped(Bytes const &raw) {
    std::vector<std::uint8_t> out(2 * raw.size() + 1);
    out.resize(EncodeBytes(raw, out.data()));
    return out;
}
// STX, ESC, the letter, the data as it goes on the wire, the checksum and the address.
Bytes Request(char letter, Bytes const &wire = {}) {
    // The frame is built without STX, which is put in front only at the end, so the checksum call
    // sees the bytes from ESC on. Request('Y') passes a count of 2 and comes to 6 bytes with STX,
    // the two checksum bytes and the address.
    Bytes frame = Bytes{kEsc, static_cast<std::uint8_t>(letter)} + wire;
    frame.resize(frame.size() + 3);
    AppendChecksum(frame.data(), static_cast<std::uint8_t>(frame.size() - 3), AddressByte(kAddr));
    return Bytes{kStx} + frame;
}
// A reply frame: STX, the body, the checksum, ETX.
Bytes Reply(Bytes const &body) {
    // Same layout as a request, but the last of the three added bytes becomes ETX. The address 0
    // given to AppendChecksum is just a filler for that place.
    Bytes frame = body;
    frame.resize(frame.size() + 3);
    AppendChecksum(frame.data(), static_cast<std::uint8_t>(body.size()), 0);
    frame.back() = kEtx;
    return Bytes{kStx} + frame;
}
Bytes const kBell = Hex("0781");
Bytes const kAckByte = Hex("06");
Bytes const kNakByte = Hex("15");
Bytes const kZ = Request('Z');

// The last n bytes of w (all of it when shorter): what a stopped worker said last.
Bytes LastOf(Bytes const &w, std::size_t n) {
    return Bytes(w.end() - static_cast<std::ptrdiff_t>(std::min(n, w.size())), w.end());
}

// The value at an index does not depend on n, so Pattern(100) is the start of Pattern(200), and
// Slice can cut out the block expected at any offset. Neighbouring blocks of 120 differ, which
// shows a block sent twice or out of order.
Bytes Pattern(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);  // escapes too
    return b;
}
// There is no range check: at + n must not pass the end of b.
Bytes Slice(Bytes const &b, std::size_t at, std::size_t n) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
}

// Several builds run their tests at once: each process has names of its own.
std::string TempPath(std::string const &name) {
    // Computed once, on the first call, so within one process the same name gives the same path.
    // Tests that share a name such as "source" therefore remove the file when they are done.
    static std::string const run = std::to_string(os::MonotonicNs() % 1000000007u);
    return testing::TempDir() + "quelto_xfer_" + run + "_" + name;
}
using file_bytes::ReadFile;
using file_bytes::WriteFile;

// The two counters as Quelto_StLoad gives them. A download has the acknowledged bytes in first and
// the total in second, which is 120 until the worker has learned the real length. An upload has
// the stored bytes in second and that number plus 120 in first, until a finished transfer sets
// both to the total: 100 bytes stored read as 220 and 100.
struct Progress {
    std::uint16_t state;
    std::uint32_t first;
    std::uint32_t second;
    bool operator==(Progress const &) const = default;
};
std::ostream &operator<<(std::ostream &o, Progress const &p) {
    return o << "{state " << p.state << ", " << p.first << ", " << p.second << "}";
}

// A handle on a scripted serial line; the worker has ended before the line goes.
struct Line {
    // The handle is declared before the link because the link is built on it; members are
    // destroyed in reverse, so the link goes first.
    TestHandle h;
    ScriptedLink link{h.c(), ScriptedLink::Like::Serial};
    Line() { Quelto_Setup(h.h, '1', '7', '1', 'N'); }
    // The stop runs before either member is destroyed. Without it a worker left by a test that
    // ended early could still use the link.
    ~Line() { Quelto_StLoad(h.h, 1, nullptr, nullptr); }

    Progress Query() {
        // Zeroed first, because a query without a transfer leaves both counters unwritten.
        Progress p{};
        p.state = Quelto_StLoad(h.h, 0, &p.first, &p.second);
        return p;
    }
    // Waits for the transfer's end.
    Progress End() {
        // Up to 2000 polls with 5 ms between them, about 10 seconds, after which the test fails
        // instead of hanging.
        for (int i = 0; i < 2000; ++i) {
            Progress const p = Query();
            if (p.state != kTransferRunning) return p;
            os::SleepMs(5);
        }
        ADD_FAILURE() << "the transfer did not end";
        return Query();
    }
    // The terminal's side of a download: bell, ESC L, the blocks and ESC Z, each answered.
    void Download(std::string const &name, Bytes const &data) {
        link.On(kBell, Hex("0203"));
        link.On(Request('L', Text(name)), kAckByte);
        // The data is cut into 120 raw bytes first and escaped afterwards, so a frame can be
        // longer than its block. 250 bytes give blocks of 120, 120 and 10; no data gives no block
        // at all.
        for (std::size_t at = 0; at < data.size(); at += 120) {
            link.On(Request('Y', Escaped(Slice(data, at, std::min<std::size_t>(120, data.size() - at)))), kAckByte);
        }
        link.On(kZ, kAckByte);
    }
    // What a download of data puts on the line when every step is taken.
    static Bytes DownloadBytes(std::string const &name, Bytes const &data) {
        // The ACK here is one the host writes by itself after the answer to ESC L; it is not the
        // terminal's reply.
        Bytes out = kBell + Request('L', Text(name)) + kAckByte;
        for (std::size_t at = 0; at < data.size(); at += 120) {
            out = out + Request('Y', Escaped(Slice(data, at, std::min<std::size_t>(120, data.size() - at))));
        }
        return out + kZ;
    }
    std::uint16_t DownloadMemory(std::string const &name, Bytes const &data, std::uint32_t retries = 0) {
        // The descriptor lives only for this call, while the worker reads the bytes of data later
        // from its own thread: data must outlive the transfer. The const_cast is there because the
        // descriptor is shared with uploads, which write through it.
        QueltoMemoryBlock const m{const_cast<std::uint8_t *>(data.data()), static_cast<std::uint32_t>(data.size())};
        // The 2 selects a memory block as the host side; with 1 the last argument is a path.
        return Quelto_DnLoadEx(h.h, kAddr, kWaitMs, retries, name.c_str(), 2, &m);
    }
    // The terminal's side of an upload: bell, ESC U, then one reply per request.
    void Upload(std::string const &name, std::vector<Bytes> const &replies, Bytes accept = kAckByte) {
        link.On(kBell, Hex("0203"));
        link.On(Request('U', Text(name)), accept);
        // All requests for a block are the same bytes, so the replies are told apart only by their
        // order in the script.
        for (Bytes const &r : replies) link.On(Request('Y'), r);
    }
};
// An upload reply carries ESC Y and the escaped data. ESC Z in the same place, as in kEndFrame,
// tells the host that there is nothing more.
Bytes Block(Bytes const &raw) { return Reply(Bytes{kEsc, 'Y'} + Escaped(raw)); }
Bytes const kEndFrame = Reply(Bytes{kEsc, 'Z'});

}  // namespace

TEST(Download, BlocksOf120BytesFromMemoryAndFromAFile) {
    for (std::size_t const size : {0, 1, 119, 120, 121, 240, 250, 4000}) {
        for (bool const file : {false, true}) {
            SCOPED_TRACE(std::to_string(size) + (file ? " bytes from a file" : " bytes from memory"));
            Line l;
            Bytes const data = Pattern(size);
            l.Download("PRICES", data);
            std::string const path = TempPath("source");
            if (file) {
                WriteFile(path, data);
                ASSERT_EQ(Quelto_DnLoad(l.h.h, kAddr, "PRICES", path.c_str(), kWaitMs, 0), 1);
            } else {
                ASSERT_EQ(l.DownloadMemory("PRICES", data), 1);
            }
            EXPECT_EQ(l.End(), (Progress{kTransferFinished, static_cast<std::uint32_t>(size),
                                         static_cast<std::uint32_t>(size)}));
            EXPECT_EQ(scripted::ToHex(l.link.Written()), scripted::ToHex(Line::DownloadBytes("PRICES", data)));
            if (!file) {
                EXPECT_EQ(JobOf(l.h.c())->block.blockPosition, size);
            }
            EXPECT_EQ(JobOf(l.h.c())->hostFile, os::kNoFile);
            std::remove(path.c_str());
        }
    }
}

TEST(Download, PausesAfterEveryStepAndTheReplyWaitIsTheJobs) {
    Line l;
    Bytes const data = Pattern(130);
    l.Download("F", data);
    SetReplyWait(l.h.c(), 500u);  // the host's own wait is not kept
    ASSERT_EQ(l.DownloadMemory("F", data), 1);
    EXPECT_EQ(l.End().state, kTransferFinished);
    std::uint32_t before = 0;
    EXPECT_EQ(SetReplyWait(l.h.c(), &before), 1u) << "the job's wait is left in force: " << before;
    // From each reply to the next request: 8 ms, and 75 + 8 after the lone ACK.
    std::vector<scripted::Event> const &e = l.link.Events();
    std::vector<double> gaps;
    for (std::size_t i = 0; i + 1 < e.size(); ++i) {
        if (e[i].what.rfind("read", 0) == 0 || e[i].what == "write 06") {
            for (std::size_t j = i + 1; j < e.size(); ++j) {
                if (e[j].what.rfind("write", 0) == 0) {
                    gaps.push_back(e[j].ms - e[i].ms);
                    break;
                }
            }
        }
    }
    // bell, L, ACK, two blocks: five gaps before a further request.
    ASSERT_EQ(gaps.size(), 5u) << l.link.Trace();
    for (std::size_t i = 0; i < gaps.size(); ++i) EXPECT_GE(gaps[i], (i == 2 ? 83 : 8) - kEarlyMs) << i;
}

TEST(Download, FailureRows) {
    Bytes const data = Pattern(250);
    Bytes const b1 = Request('Y', Escaped(Slice(data, 0, 120)));
    Bytes const b2 = Request('Y', Escaped(Slice(data, 120, 120)));
    Bytes const opening = kBell + Request('L', Text("F")) + kAckByte;
    {
        SCOPED_TRACE("host file does not open: nothing on the line");
        Line l;
        ASSERT_EQ(Quelto_DnLoad(l.h.h, kAddr, "F", TempPath("missing/none").c_str(), kWaitMs, 0), 1);
        EXPECT_EQ(l.End(), (Progress{kTransferHostFailure, 0, 120}));
        EXPECT_EQ(l.link.Written(), Bytes{});
    }
    for (Bytes const &answer : {kNakByte, Bytes{}}) {
        SCOPED_TRACE(answer.empty() ? "ESC L unanswered" : "ESC L refused");
        Line l;
        l.link.On(kBell, Hex("0203"));
        l.link.On(Request('L', Text("F")), answer);
        std::string const path = TempPath("source");
        WriteFile(path, data);
        ASSERT_EQ(Quelto_DnLoad(l.h.h, kAddr, "F", path.c_str(), kWaitMs, 0), 1);
        EXPECT_EQ(l.End(), (Progress{kTransferRefused, 0, 250}));
        // The lone ACK still goes; no block and no ESC Z.
        EXPECT_EQ(l.link.Written(), opening);
        EXPECT_EQ(JobOf(l.h.c())->hostFile, os::kNoFile);
        std::remove(path.c_str());
    }
    for (std::uint32_t const retries : {0u, 2u}) {
        SCOPED_TRACE("the second block refused " + std::to_string(retries + 1) + " times");
        Line l;
        l.link.On(kBell, Hex("0203"));
        l.link.On(Request('L', Text("F")), kAckByte);
        l.link.On(b1, kAckByte);
        for (std::uint32_t i = 0; i <= retries; ++i) l.link.On(b2, i % 2 ? kNakByte : Bytes{});  // NAK or silence
        l.link.On(kZ, kAckByte);
        ASSERT_EQ(l.DownloadMemory("F", data, retries), 1);
        EXPECT_EQ(l.End(), (Progress{kTransferRetriesExhausted, 120, 250}));
        Bytes want = opening + b1;
        for (std::uint32_t i = 0; i <= retries; ++i) want = want + b2;
        EXPECT_EQ(l.link.Written(), want + kZ);
        char why[256];
        Quelto_LastFailure(l.h.h, why, sizeof why);
        EXPECT_NE(std::string(why).find("not taken in " + std::to_string(retries + 1) + " tries in a row"),
                  std::string::npos)
            << why;
    }
    {
        SCOPED_TRACE("a block refused once goes again with the same bytes");
        Line l;
        l.link.On(kBell, Hex("0203"));
        l.link.On(Request('L', Text("F")), kAckByte);
        l.link.On(b1, kNakByte);
        l.link.On(b1, kAckByte);
        Bytes const b3 = Request('Y', Escaped(Slice(data, 240, 10)));
        l.link.On(b2, kAckByte);
        l.link.On(b3, kAckByte);
        l.link.On(kZ, kAckByte);
        std::string const path = TempPath("source");
        WriteFile(path, data);
        ASSERT_EQ(Quelto_DnLoad(l.h.h, kAddr, "F", path.c_str(), kWaitMs, 1), 1);
        EXPECT_EQ(l.End(), (Progress{kTransferFinished, 250, 250}));
        EXPECT_EQ(l.link.Written(), opening + b1 + b1 + b2 + b3 + kZ);
        EXPECT_EQ(Quelto_FailureKind(l.h.h, nullptr), QUELTO_FAILURE_NONE) << "a NAK is an answer, no failure";
        std::remove(path.c_str());
    }
}

TEST(Download, AFileReadShortOfTheBlockEndsWithAHostFailure) {
    Line l;
    Bytes const data = Pattern(250);
    std::string const path = TempPath("shrinks");
    WriteFile(path, data);
    l.link.On(kBell, Hex("0203"));
    l.link.On(Request('L', Text("F")), kAckByte);
    // While the terminal takes its time over the first block, the file loses its tail.
    l.link.On(Request('Y', Escaped(Slice(data, 0, 120))), {{150, kAckByte}});
    l.link.On(kZ, kAckByte);
    ASSERT_EQ(Quelto_DnLoad(l.h.h, kAddr, "F", path.c_str(), 400, 0), 1);
    os::SleepMs(150);
    std::error_code error;
    std::filesystem::resize_file(path, 130, error);
    if (error) GTEST_SKIP() << "the open file cannot be cut here: " << error.message();
    EXPECT_EQ(l.End(), (Progress{kTransferHostFailure, 120, 250}));
    Bytes const w = l.link.Written();
    EXPECT_EQ(LastOf(w, kZ.size()), kZ);
    std::remove(path.c_str());
}

TEST(Upload, BlocksIntoAFileAndIntoMemory) {
    struct Case {
        char const *what;
        std::vector<std::size_t> blocks;
    };
    Case const cases[] = {
        {"end frame at once", {}},
        {"one byte", {1}},
        {"blocks of 119 and 1", {119, 1}},
        {"blocks of 120 and 1", {120, 1}},
        {"blocks of 120 and 120", {120, 120}},
        {"blocks of 120, 120 and 10", {120, 120, 10}},
        {"a full block of 250", {250}},
    };
    for (Case const &k : cases) {
        for (bool const file : {false, true}) {
            SCOPED_TRACE(std::string(k.what) + (file ? " into a file" : " into memory"));
            Line l;
            Bytes data;
            std::vector<Bytes> replies;
            Bytes want = kBell + Request('U', Text("LOG")) + kAckByte;
            for (std::size_t n : k.blocks) {
                // A block of 250 fills a frame only when nothing in it needs escaping.
                Bytes block = Slice(Pattern(n + data.size()), data.size(), n);
                if (n == 250) std::fill(block.begin(), block.end(), 'A');
                data = data + block;
                replies.push_back(Block(block));
                want = want + Request('Y') + kAckByte;
            }
            replies.push_back(kEndFrame);
            want = want + Request('Y') + kAckByte;
            l.Upload("LOG", replies);
            std::vector<std::uint8_t> memory(300, 0xEE);
            std::string const path = TempPath("upload");
            std::remove(path.c_str());
            if (file) {
                ASSERT_EQ(Quelto_UpLoad(l.h.h, kAddr, path.c_str(), "LOG", kWaitMs, 0), 1);
            } else {
                QueltoMemoryBlock const m{memory.data(), 300};
                ASSERT_EQ(Quelto_UpLoadEx(l.h.h, kAddr, kWaitMs, 0, "LOG", 2, &m), 1);
            }
            auto const n = static_cast<std::uint32_t>(data.size());
            EXPECT_EQ(l.End(), (Progress{kTransferFinished, n, n}));
            EXPECT_EQ(l.link.Written(), want);
            if (file) {
                EXPECT_EQ(ReadFile(path), data);  // created, even when it receives nothing
            } else {
                EXPECT_EQ(Slice(memory, 0, n), data);
                EXPECT_EQ(memory[n], 0xEE);
                EXPECT_EQ(JobOf(l.h.c())->block.blockPosition, n);
            }
            std::remove(path.c_str());
        }
    }
}

TEST(Upload, CountersSeenBetweenBlocksFromAnotherThread) {
    Line l;
    // The first block is a and the second is bytes 100 to 199 of b, so together they make up b.
    Bytes const a = Pattern(100), b = Pattern(200);
    // Each block takes 100 ms: a query made meanwhile gets in right after it.
    l.link.On(kBell, Hex("0203"));
    l.link.On(Request('U', Text("LOG")), Hex("04"));  // EOT accepts too
    l.link.On(Request('Y'), {{100, Block(a)}});
    l.link.On(Request('Y'), {{100, Block(Slice(b, 100, 100))}});
    l.link.On(Request('Y'), {{100, kEndFrame}});
    std::vector<std::uint8_t> memory(200);
    QueltoMemoryBlock const m{memory.data(), 200};
    // A reply wait of 400 ms leaves room for the 100 ms each scripted answer takes.
    ASSERT_EQ(Quelto_UpLoadEx(l.h.h, kAddr, 400, 0, "LOG", 2, &m), 1);
    std::vector<Progress> seen;
    // Asks without a pause until the state leaves running, and keeps a reading only when it
    // differs from the one before.
    std::thread watcher([&] {
        for (Progress p = l.Query(); p.state == kTransferRunning; p = l.Query()) {
            // Before the first block the query may come in ahead of the worker, or not at all.
            if (p.second != 0 && (seen.empty() || !(seen.back() == p))) seen.push_back(p);
        }
    });
    watcher.join();
    // While the upload runs, first is 120 ahead of the stored bytes: 100 + 120 = 220, then 200 +
    // 120 = 320.
    EXPECT_EQ(seen, (std::vector<Progress>{{1, 220, 100}, {1, 320, 200}})) << l.link.Trace();
    // The end brings first down to the real total.
    EXPECT_EQ(l.Query(), (Progress{kTransferFinished, 200, 200}));
}

TEST(Upload, PausesAfterEveryStep) {
    Line l;
    l.Upload("LOG", {Block(Pattern(30)), kEndFrame});
    std::vector<std::uint8_t> memory(50);
    QueltoMemoryBlock const m{memory.data(), 50};
    ASSERT_EQ(Quelto_UpLoadEx(l.h.h, kAddr, kWaitMs, 0, "LOG", 2, &m), 1);
    EXPECT_EQ(l.End().state, kTransferFinished);
    // From each reply to the next write: 8 ms, and 75 + 8 after each ACK.
    std::vector<scripted::Event> const e = l.link.Events();
    std::vector<double> gaps;
    std::vector<bool> afterAck;
    // Counts gaps as the download test does, but also notes which ones follow an ACK, since an
    // upload writes an ACK after each block.
    for (std::size_t i = 0; i + 1 < e.size(); ++i) {
        if (e[i].what.rfind("read", 0) == 0 || e[i].what == "write 06") {
            for (std::size_t j = i + 1; j < e.size(); ++j) {
                if (e[j].what.rfind("write", 0) == 0) {
                    gaps.push_back(e[j].ms - e[i].ms);
                    afterAck.push_back(e[i].what == "write 06");
                    break;
                }
            }
        }
    }
    // bell, U, ACK, the block, its ACK, the end frame: six gaps before a further write.
    ASSERT_EQ(gaps.size(), 6u) << l.link.Trace();
    for (std::size_t i = 0; i < gaps.size(); ++i) EXPECT_GE(gaps[i], (afterAck[i] ? 83 : 8) - kEarlyMs) << i;
    // Fixes the order of the steps as well. The ACK for the end frame has no write after it and so
    // adds no gap.
    EXPECT_EQ(afterAck, (std::vector<bool>{false, false, true, false, true, false}));
}

TEST(Upload, FailureRows) {
    Bytes const opening = kBell + Request('U', Text("LOG")) + kAckByte;
    {
        SCOPED_TRACE("the host file neither opens nor can be created");
        Line l;
        ASSERT_EQ(Quelto_UpLoad(l.h.h, kAddr, TempPath("missing/none").c_str(), "LOG", kWaitMs, 0), 1);
        EXPECT_EQ(l.End(), (Progress{kTransferHostFailure, 120, 0}));
        EXPECT_EQ(l.link.Written(), Bytes{});
    }
    for (Bytes const &answer : {kNakByte, Bytes{}}) {
        SCOPED_TRACE(answer.empty() ? "ESC U unanswered" : "ESC U refused");
        Line l;
        l.Upload("LOG", {}, answer);
        std::string const path = TempPath("upload");
        ASSERT_EQ(Quelto_UpLoad(l.h.h, kAddr, path.c_str(), "LOG", kWaitMs, 0), 1);
        EXPECT_EQ(l.End(), (Progress{kTransferRefused, 120, 0}));
        EXPECT_EQ(l.link.Written(), opening);
        EXPECT_EQ(JobOf(l.h.c())->hostFile, os::kNoFile);
        std::remove(path.c_str());
    }
    for (std::uint32_t const retries : {0u, 2u}) {
        SCOPED_TRACE(std::to_string(retries + 1) + " requests without a valid block");
        Line l;
        // A bad checksum, silence, a frame that does not decode: none is acknowledged.
        Bytes const bad[] = {Hex("021b5941404103"), Bytes{}, Reply(Hex("1b595c"))};
        std::vector<Bytes> replies{Block(Pattern(10))};
        for (std::uint32_t i = 0; i <= retries; ++i) replies.push_back(bad[i % 3]);
        l.Upload("LOG", replies);
        std::vector<std::uint8_t> memory(50);
        QueltoMemoryBlock const m{memory.data(), 50};
        ASSERT_EQ(Quelto_UpLoadEx(l.h.h, kAddr, kWaitMs, retries, "LOG", 2, &m), 1);
        EXPECT_EQ(l.End(), (Progress{kTransferRetriesExhausted, 130, 10}));
        Bytes want = opening + Request('Y') + kAckByte;
        for (std::uint32_t i = 0; i <= retries; ++i) want = want + Request('Y');
        EXPECT_EQ(l.link.Written(), want);
    }
}

TEST(Upload, ABlockThatDoesNotFitIsNotAcknowledged) {
    Line l;
    Bytes const a = Pattern(100), b = Slice(Pattern(200), 100, 100);
    l.Upload("LOG", {Block(a), Block(b)});
    std::vector<std::uint8_t> memory(160, 0xEE);
    QueltoMemoryBlock const m{memory.data(), 150};
    ASSERT_EQ(Quelto_UpLoadEx(l.h.h, kAddr, kWaitMs, 0, "LOG", 2, &m), 1);
    EXPECT_EQ(l.End(), (Progress{kTransferHostFailure, 220, 100}));
    // The first block acknowledged, the second not: the terminal still holds it as undelivered.
    EXPECT_EQ(l.link.Written(), kBell + Request('U', Text("LOG")) + kAckByte + Request('Y') + kAckByte + Request('Y'));
    EXPECT_EQ(Slice(memory, 0, 150), a + Slice(b, 0, 50));
    EXPECT_EQ(memory[150], 0xEE);
    EXPECT_EQ(JobOf(l.h.c())->block.blockPosition, 150u);
}

TEST(Transfer, LengthsOf2To31OrMoreAreSizesNotNegativeNumbers) {
    // The descriptors claim more than the memory holds; only the first block is moved.
    {
        Line l;
        Bytes const data = Pattern(240);
        l.link.On(kBell, Hex("0203"));
        l.link.On(Request('L', Text("F")), kAckByte);
        l.link.On(Request('Y', Escaped(Slice(data, 0, 120))), {{60, kAckByte}});
        l.link.On(kZ, kAckByte);
        // Read as a signed number this length would be negative and the transfer would have
        // nothing to send. The memory behind it is 240 bytes, so the test must stop it early.
        QueltoMemoryBlock const m{const_cast<std::uint8_t *>(data.data()), 0x80000010u};
        ASSERT_EQ(Quelto_DnLoadEx(l.h.h, kAddr, 300, 0, "F", 2, &m), 1);
        // Waits for the first block to be counted. A second block, if begun, would still lie
        // inside the 240 bytes.
        for (Progress p = l.Query(); p.state == kTransferRunning && p.first == 0; p = l.Query()) os::SleepMs(2);
        EXPECT_EQ(Quelto_StLoad(l.h.h, 1, nullptr, nullptr), 0);
        // A stop sets the state to 0 and leaves the counters, with the large total unchanged.
        EXPECT_EQ(l.Query(), (Progress{0, 120, 0x80000010u}));
    }
    {
        Line l;
        Bytes const block = Pattern(100);
        l.Upload("LOG", {Block(block), kEndFrame});
        std::vector<std::uint8_t> memory(120, 0xEE);
        QueltoMemoryBlock const m{memory.data(), 0x80000000u};
        ASSERT_EQ(Quelto_UpLoadEx(l.h.h, kAddr, kWaitMs, 0, "LOG", 2, &m), 1);
        // The end frame arrives after 100 bytes, so the claimed length of 2^31 is a limit for the
        // upload and not an amount it waits for.
        EXPECT_EQ(l.End(), (Progress{kTransferFinished, 100, 100}));
        EXPECT_EQ(Slice(memory, 0, 100), block);
        EXPECT_EQ(memory[100], 0xEE);
    }
}

TEST(Upload, AFailedWriteIsNotAcknowledged) {
    // A device that takes no byte: every write fails.
    os::File const probe = os::FileOpenReadWrite("/dev/full");
    if (probe == os::kNoFile) GTEST_SKIP() << "no device that refuses writes here";
    os::FileClose(probe);
    Line l;
    l.Upload("LOG", {Block(Pattern(10))});
    ASSERT_EQ(Quelto_UpLoad(l.h.h, kAddr, "/dev/full", "LOG", kWaitMs, 0), 1);
    // The block arrived but was not stored, so nothing is counted.
    EXPECT_EQ(l.End(), (Progress{kTransferHostFailure, 120, 0}));
    // The line ends with the request: without an ACK the terminal is not told that the block is
    // safe on the host.
    EXPECT_EQ(l.link.Written(), kBell + Request('U', Text("LOG")) + kAckByte + Request('Y'));
}

// A device takes every block and has no length to cut: the upload ends as
// into any file, finished, and the end frame is acknowledged.
TEST(Upload, IntoADeviceThatCannotBeCut) {
    char const *device = nullptr;
    for (char const *path : {"/dev/null", "NUL"}) {
        os::File const probe = os::FileOpenReadWrite(path);
        if (probe == os::kNoFile) continue;
        os::FileClose(probe);
        device = path;
        break;
    }
    if (device == nullptr) GTEST_SKIP() << "no null device here";
    Line l;
    Bytes const data = Pattern(250);
    l.Upload("F.B", {Block(Slice(data, 0, 120)), Block(Slice(data, 120, 120)), Block(Slice(data, 240, 10)), kEndFrame});
    ASSERT_EQ(Quelto_UpLoad(l.h.h, kAddr, device, "F.B", kWaitMs, 1), 1);
    EXPECT_EQ(l.End(), (Progress{kTransferFinished, 250, 250})) << device;
    Bytes const w = l.link.Written();
    Bytes const last = Request('Y') + kAckByte;  // the end frame is acknowledged
    ASSERT_GE(w.size(), last.size());
    EXPECT_EQ(Bytes(w.end() - static_cast<std::ptrdiff_t>(last.size()), w.end()), last);
}

TEST(Upload, AnExistingFileIsLeftWithExactlyTheReceivedBytes) {
    Line l;
    std::string const path = TempPath("existing");
    // Longer than the upload and of another value: if the old content were not cut off, 700 bytes
    // of 0x55 would remain after the 300 new ones.
    WriteFile(path, Bytes(1000, 0x55));
    Bytes const data = Pattern(300);
    l.Upload("LOG", {Block(Slice(data, 0, 120)), Block(Slice(data, 120, 120)), Block(Slice(data, 240, 60)), kEndFrame});
    ASSERT_EQ(Quelto_UpLoad(l.h.h, kAddr, path.c_str(), "LOG", kWaitMs, 0), 1);
    EXPECT_EQ(l.End(), (Progress{kTransferFinished, 300, 300}));
    EXPECT_EQ(ReadFile(path), data);
    std::remove(path.c_str());
}

TEST(Control, QueriesWithoutATransferAndRefusedStarts) {
    TestHandle const h;
    std::uint32_t first = 77, second = 88;
    EXPECT_EQ(Quelto_StLoad(h.h, 0, &first, &second), 0);
    EXPECT_EQ(Quelto_StLoad(h.h, 1, &first, &second), 0);
    EXPECT_EQ(first, 77u);
    EXPECT_EQ(second, 88u);
    EXPECT_EQ(JobOf(h.c()), nullptr);

    std::string const longPath(300, 'p');
    std::uint8_t memory[4] = {};
    QueltoMemoryBlock const m{memory, 4};
    // Too long to keep, or missing: refused before anything happens.
    EXPECT_EQ(Quelto_DnLoad(h.h, kAddr, "F", longPath.c_str(), 0, 0), 0);
    EXPECT_EQ(Quelto_UpLoad(h.h, kAddr, longPath.c_str(), "F", 0, 0), 0);
    EXPECT_EQ(Quelto_DnLoadEx(h.h, kAddr, 0, 0, "THIRTEENCHARS", 2, &m), 0);
    EXPECT_EQ(Quelto_DnLoadEx(h.h, kAddr, 0, 0, nullptr, 2, &m), 0);
    EXPECT_EQ(Quelto_UpLoadEx(h.h, kAddr, 0, 0, "F", 2, nullptr), 0);
    EXPECT_EQ(JobOf(h.c()), nullptr);
    // Any other kind: the record is made and reset, but no thread exists.
    for (std::uint32_t const kind : {0u, 3u, 0x10000u}) {
        EXPECT_EQ(Quelto_DnLoadEx(h.h, kAddr, 0, 0, "F", kind, &m), 0) << kind;
        EXPECT_EQ(Quelto_UpLoadEx(h.h, kAddr, 0, 0, "F", kind, &m), 0) << kind;
        ASSERT_NE(JobOf(h.c()), nullptr);
        EXPECT_EQ(JobOf(h.c())->workerThread, nullptr);
        EXPECT_EQ(Quelto_StLoad(h.h, 0, &first, &second), 0);
    }
}

TEST(Control, NamesAndPathsThatJustFit) {
    Line l;
    std::string const path = TempPath("") + std::string(279 - TempPath("").size(), 'q');
    l.link.On(kBell, Hex("0203"));
    l.link.On(Request('U', Text("TWELVECHARS!")), kNakByte);
    ASSERT_EQ(Quelto_UpLoad(l.h.h, kAddr, path.c_str(), "TWELVECHARS!", kWaitMs, 0), 1);
    EXPECT_EQ(std::string(JobOf(l.h.c())->hostPath), path);
    Progress const p = l.End();
    // The file system may not take so long a name; the name reached the terminal whole if it did.
    if (p.state == kTransferRefused) {
        EXPECT_EQ(l.link.Written(), kBell + Request('U', Text("TWELVECHARS!")) + kAckByte);
    } else {
        EXPECT_EQ(p.state, kTransferHostFailure);
    }
    std::remove(path.c_str());
}

TEST(Control, TheStartFillsTheRecordBeforeTheWorkerRuns) {
    Line l;
    Bytes const data = Pattern(10);
    l.Download("F", data);
    // Holding the mutex keeps the released worker from its first step.
    ASSERT_TRUE(os::MutexLock(l.h.c().transferMutex, 0));
    ASSERT_EQ(l.DownloadMemory("F", data), 1);
    // Both the start and this query run on the thread that holds the mutex and get through, while
    // the worker waits. The total is still the starting 120 and not the 10 bytes of data.
    EXPECT_EQ(l.Query(), (Progress{kTransferRunning, 0, 120}));
    os::MutexUnlock(l.h.c().transferMutex);
    EXPECT_EQ(l.End(), (Progress{kTransferFinished, 10, 10}));
    // Then a stop forgets the worker and leaves the counters.
    EXPECT_EQ(Quelto_StLoad(l.h.h, 1, nullptr, nullptr), 0);
    EXPECT_EQ(l.Query(), (Progress{0, 10, 10}));

    std::vector<std::uint8_t> memory(10);
    QueltoMemoryBlock const m{memory.data(), 10};
    ASSERT_TRUE(os::MutexLock(l.h.c().transferMutex, 0));
    ASSERT_EQ(Quelto_UpLoadEx(l.h.h, kAddr, kWaitMs, 0, "F", 2, &m), 1);
    // The upload reuses the record of the stopped download, so its counters must be set afresh to
    // 120 and 0 and not keep 10 and 10.
    EXPECT_EQ(l.Query(), (Progress{kTransferRunning, 120, 0}));
    os::MutexUnlock(l.h.c().transferMutex);
}

namespace {
// A download of many blocks of zeros, every block taken after a while.
void ManyBlocks(ScriptedLink &link, std::uint32_t replyAfterMs) {
    link.Always(kBell, Hex("0203"));
    link.Always(Request('L', Text("BIG")), kAckByte);
    Bytes const y = Request('Y', Escaped(Bytes(120, 0)));
    if (replyAfterMs == 0) {
        link.Always(y, kAckByte);
    } else {
        for (int i = 0; i < 200; ++i) link.On(y, {{replyAfterMs, kAckByte}});
    }
    link.Always(kZ, kAckByte);
}
// Starts the download of zeros ("BIG") and returns once two blocks have gone.
void StartManyBlocks(TestHandle &h, Bytes const &zeros) {
    QueltoMemoryBlock const m{const_cast<std::uint8_t *>(zeros.data()), static_cast<std::uint32_t>(zeros.size())};
    ASSERT_EQ(Quelto_DnLoadEx(h.h, kAddr, kWaitMs, 0, "BIG", 2, &m), 1);
    std::uint32_t first = 0;
    while (Quelto_StLoad(h.h, 0, &first, nullptr) == kTransferRunning && first < 240) os::SleepMs(2);
}
std::size_t Count(Bytes const &hay, Bytes const &needle) {
    std::size_t n = 0;
    for (auto it = hay.begin(); (it = std::search(it, hay.end(), needle.begin(), needle.end())) != hay.end(); ++it) ++n;
    return n;
}
}  // namespace

TEST(Control, AWatcherInALoopSeesEveryBlockAndAStopTakesOneMoreAtMost) {
    Line l;
    ManyBlocks(l.link, 30);
    Bytes const zeros(120 * 20, 0);
    ASSERT_EQ(l.DownloadMemory("BIG", zeros), 1);
    // The worker lets go between blocks for a moment only; a caller who waits then goes first.
    std::vector<std::uint32_t> counts;
    std::thread watcher([&] {
        for (Progress p = l.Query(); p.state == kTransferRunning; p = l.Query()) {
            if (p.first != 0 && (counts.empty() || counts.back() != p.first)) counts.push_back(p.first);
        }
    });
    watcher.join();
    std::vector<std::uint32_t> every;
    for (std::uint32_t n = 120; n <= 120 * 20; n += 120) every.push_back(n);
    EXPECT_EQ(counts, every);

    // A stop from another thread, asked just after a query between blocks.
    Line s;
    ManyBlocks(s.link, 30);
    ASSERT_EQ(s.DownloadMemory("BIG", zeros), 1);
    Progress seen{};
    std::thread stopper([&] {
        do {
            seen = s.Query();
        } while (seen.first < 240);
        EXPECT_EQ(Quelto_StLoad(s.h.h, 1, nullptr, nullptr), 0);
    });
    stopper.join();
    Progress const after = s.Query();
    EXPECT_EQ(after.state, 0);
    EXPECT_LE(after.first, seen.first + 120);
    EXPECT_EQ(after.second, 120u * 20);
    Bytes const w = s.link.Written();
    EXPECT_EQ(LastOf(w, kZ.size()), kZ);
    EXPECT_EQ(Count(w, Request('Y', Escaped(Bytes(120, 0)))), after.first / 120);
}

TEST(Control, AnUploadStoppedBetweenBlocksKeepsWhatItStored) {
    Line l;
    l.link.Always(kBell, Hex("0203"));
    l.link.Always(Request('U', Text("LOG")), kAckByte);
    Bytes const block = Pattern(120);
    // The same request is answered 200 times, 30 ms apart, so the upload is far from its end when
    // the stop comes.
    for (int i = 0; i < 200; ++i) l.link.On(Request('Y'), {{30, Block(block)}});
    std::vector<std::uint8_t> memory(120 * 200, 0xEE);
    QueltoMemoryBlock const m{memory.data(), static_cast<std::uint32_t>(memory.size())};
    ASSERT_EQ(Quelto_UpLoadEx(l.h.h, kAddr, kWaitMs, 0, "LOG", 2, &m), 1);
    Progress seen{};
    std::thread stopper([&] {
        do {
            seen = l.Query();
        } while (seen.second < 240);
        EXPECT_EQ(Quelto_StLoad(l.h.h, 1, nullptr, nullptr), 0);
    });
    stopper.join();
    Progress const after = l.Query();
    EXPECT_EQ(after.state, 0);
    EXPECT_LE(after.second, seen.second + 120);
    // A stop leaves first 120 ahead of the stored bytes; the two become equal when an upload
    // finishes.
    EXPECT_EQ(after.first, after.second + 120);
    // Every block asked for was stored and acknowledged; nothing follows the last ACK.
    Bytes const w = l.link.Written();
    EXPECT_EQ(Count(w, Request('Y')), after.second / 120);
    // Unlike a download, a stopped upload adds no ESC Z: the last byte on the line is the ACK for
    // the last stored block.
    EXPECT_EQ(w.back(), kAckByte[0]);
    for (std::uint32_t at = 0; at < after.second; at += 120) EXPECT_EQ(Slice(memory, at, 120), block) << at;
    EXPECT_EQ(memory[after.second], 0xEE);
}

TEST(Control, AStartWithoutMemoryOrAThreadIsRefusedAndTheNextOneRuns) {
    Line l;
    Bytes const data = Pattern(10);
    os::FailMemAllocForTests(1);
    EXPECT_EQ(l.DownloadMemory("F", data), 0);
    os::FailMemAllocForTests(0);
    EXPECT_EQ(JobOf(l.h.c()), nullptr);
    // The record made for a thread that could not be made stays, with state 0.
    os::FailThreadCreateForTests(1);
    EXPECT_EQ(l.DownloadMemory("F", data), 0);
    os::FailThreadCreateForTests(0);
    ASSERT_NE(JobOf(l.h.c()), nullptr);
    EXPECT_EQ(JobOf(l.h.c())->workerThread, nullptr);
    EXPECT_EQ(l.Query(), (Progress{0, 0, 0}));
    EXPECT_EQ(l.link.Written(), Bytes{});
    // Neither left the mutex taken.
    l.Download("F", data);
    ASSERT_EQ(l.DownloadMemory("F", data), 1);
    EXPECT_EQ(l.End(), (Progress{kTransferFinished, 10, 10}));
}

TEST(Control, ASecondStartStopsTheFirstAndReusesTheRecord) {
    Line l;
    ManyBlocks(l.link, 10);
    Bytes const zeros(120 * 50, 0);
    ASSERT_EQ(l.DownloadMemory("BIG", zeros), 1);
    while (l.Query().first < 120) os::SleepMs(2);
    TransferJob const *const first = JobOf(l.h.c());
    Bytes const small = Pattern(5);
    l.Download("SMALL", small);
    ASSERT_EQ(l.DownloadMemory("SMALL", small), 1);
    EXPECT_EQ(JobOf(l.h.c()), first);
    EXPECT_EQ(l.End(), (Progress{kTransferFinished, 5, 5}));
    // The first one ended with its ESC Z before the second rang the terminal.
    Bytes const w = l.link.Written();
    Bytes const secondStart = kBell + Request('L', Text("SMALL"));
    auto const at = std::search(w.begin(), w.end(), secondStart.begin(), secondStart.end());
    ASSERT_NE(at, w.end());
    EXPECT_EQ(Bytes(at - static_cast<std::ptrdiff_t>(kZ.size()), at), kZ);
}

TEST(Control, DoneDuringATransferStopsItFirst) {
    TestHandle h;
    Quelto_Setup(h.h, '1', '7', '1', 'N');
    ScriptedLink link(h.c(), ScriptedLink::Like::Serial);
    ManyBlocks(link, 0);
    Bytes const zeros(120 * 100, 0);
    ASSERT_NO_FATAL_FAILURE(StartManyBlocks(h, zeros));
    Quelto_Done(h.h);
    EXPECT_EQ(JobOf(h.c()), nullptr);
    EXPECT_EQ(h.c().transferMutex, nullptr);
    Bytes const w = link.Written();
    EXPECT_EQ(LastOf(w, kZ.size()), kZ);
    EXPECT_EQ(Quelto_Init(h.h), 1);  // the handle can be set up again
}

// Quelto_Init on a handle in use lets go of what it holds first, as Done
// does: the running transfer (stopped with its ESC Z, its record freed), the
// connection (the peer sees it closed), the events, the mutex and the socket
// library (a leak the leak sanitizer would report); the result is a new
// handle's.
TEST(Lifecycle, InitOnAHandleInUseLetsGoOfWhatItHolds) {
    std::int32_t const blocksBefore = os::MemBlocksHeldForTests();
    TestHandle h;
    Quelto_Setup(h.h, '1', '7', '1', 'N');
    {
        ScriptedLink link(h.c(), ScriptedLink::Like::Serial);
        ManyBlocks(link, 0);
        Bytes const zeros(120 * 100, 0);
        ASSERT_NO_FATAL_FAILURE(StartManyBlocks(h, zeros));
        ASSERT_EQ(Quelto_Init(h.h), 1);
        Bytes const w = link.Written();
        EXPECT_EQ(LastOf(w, kZ.size()), kZ);
        link.Forget();  // the new record has no stand-in link
    }
    EXPECT_EQ(JobOf(h.c()), nullptr);
    EXPECT_EQ(Quelto_StLoad(h.h, 0, nullptr, nullptr), 0);
    EXPECT_EQ(os::MemBlocksHeldForTests(), blocksBefore + 1);  // the handle's own record only

    // A connection: closed by the second Init. Another handle keeps the
    // socket library started, so that the peer's socket outlives the
    // cleanup of the first handle's start (on Windows the last one closes
    // every socket of the process).
    TestHandle const keeper;
    LinkContext &c = h.c();
    os::SocketApi const api = c.socketApi;
    os::Socket mine = os::kInvalidSocket;
    os::Socket peer = os::kInvalidSocket;
    ASSERT_TRUE(os::SocketPairForTests(api, c.socketLibrary, &mine, &peer));
    c.tcpMode = 1;
    c.tcpSocket = mine;
    c.connected = 1;
    ASSERT_EQ(Quelto_Init(h.h), 1);
    ASSERT_EQ(os::SocketWait(api, peer, false, 2000), 1);
    char got = 0;
    EXPECT_EQ(api.recv(peer, &got, 1, 0), 0) << "the handle's end is still open";
    api.closesocket(peer);
    // A new handle's state, and a line that can be set up again.
    EXPECT_EQ(c.connected, 0);
    EXPECT_EQ(c.tcpMode, 0);
    EXPECT_EQ(c.comPort, 1);
    EXPECT_NE(c.transferMutex, nullptr);
    EXPECT_NE(c.readOverlapped.hEvent, nullptr);
    EXPECT_NE(c.socketLibrary, nullptr);
    EXPECT_EQ(Quelto_Setup(h.h, '1', '7', '1', 'N'), 1);
}

// A stop from one thread and a start from another, at once: the new start
// must not take the record while the stopped worker still runs on it, or that
// worker would carry on with the new transfer's memory and counters.
TEST(Control, AStartMeetingAnotherThreadsStopWaitsForTheStoppedWorker) {
    Line l;
    ManyBlocks(l.link, 0);
    Bytes const zeros(120 * 50, 0);
    Bytes const small = Pattern(3);
    l.link.Always(Request('L', Text("S")), kAckByte);
    l.link.Always(Request('Y', Escaped(small)), kAckByte);
    for (int round = 0; round < 100; ++round) {
        ASSERT_EQ(l.DownloadMemory("BIG", zeros), 1);
        while (l.Query().first < 120) {  // the worker is between blocks from here
        }
        // Exactly the start's room: a worker reading past it is caught by the sanitizers.
        std::vector<std::uint8_t> room(small.begin(), small.end());
        QueltoMemoryBlock const m{room.data(), static_cast<std::uint32_t>(room.size())};
        std::atomic<int> ready{0};
        std::thread stopper([&] {
            ++ready;
            while (ready.load() < 2) {
            }
            Quelto_StLoad(l.h.h, 1, nullptr, nullptr);
        });
        ++ready;
        while (ready.load() < 2) {
        }
        std::uint16_t started = 0;
        for (int i = 0; i < 10000 && started == 0; ++i) started = Quelto_DnLoadEx(l.h.h, kAddr, kWaitMs, 0, "S", 2, &m);
        stopper.join();
        if (started == 0) continue;  // the record stayed the stopped worker's all along
        Progress const end = l.End();
        if (end.state == kTransferNone) continue;  // the stop came after this start and ended it
        ASSERT_EQ(end, (Progress{kTransferFinished, 3, 3})) << "round " << round;
    }
}

TEST(Control, StressOfStartsQueriesAndStopsFromThreeThreads) {
    Line l;
    ManyBlocks(l.link, 0);
    Bytes const zeros(120 * 20, 0);
    std::string const missing = TempPath("missing/none");
    std::atomic<int> started{0};
    std::atomic<bool> bad{false};
    auto const cycles = [&](int thread) {
        std::vector<std::uint8_t> room(64);
        for (int i = 0; i < 334; ++i) {
            std::uint16_t r;
            // Mostly transfers whose host side fails at once, now and then one on the line.
            if (i % 80 == thread) {
                r = l.DownloadMemory("BIG", zeros);
            } else if (i % 80 == thread + 40) {
                QueltoMemoryBlock const m{room.data(), 64};
                r = Quelto_UpLoadEx(l.h.h, kAddr, kWaitMs, 0, "F", 2, &m);
            } else if (i % 2 == 0) {
                r = Quelto_DnLoad(l.h.h, kAddr, "F", missing.c_str(), kWaitMs, 0);
            } else {
                r = Quelto_UpLoadEx(l.h.h, kAddr, kWaitMs, 0, "F", 1, missing.c_str());
            }
            started += r;
            if (r == 1 && i % 80 == thread) {
                // Queries in a loop until the first block, unless another thread stops it first.
                std::uint32_t sent = 0;
                while (Quelto_StLoad(l.h.h, 0, &sent, nullptr) == kTransferRunning && sent < 120) {
                }
            }
            std::uint32_t first = 0, second = 0;
            std::uint16_t const s = Quelto_StLoad(l.h.h, 0, &first, &second);
            if (s != 0 && s != 1 && s != 2 && s < 0x80) bad = true;
            if (Quelto_StLoad(l.h.h, 1, nullptr, nullptr) > 0x82) bad = true;
        }
    };
    std::thread a(cycles, 0), b(cycles, 1), c(cycles, 2);
    a.join();
    b.join();
    c.join();
    EXPECT_FALSE(bad);
    EXPECT_GT(started.load(), 0);
    EXPECT_EQ(Quelto_StLoad(l.h.h, 1, nullptr, nullptr), 0);
    EXPECT_EQ(JobOf(l.h.c())->workerThread, nullptr);
    EXPECT_EQ(JobOf(l.h.c())->hostFile, os::kNoFile);
    // The record is free: a start succeeds at once.
    Bytes const data = Pattern(3);
    l.Download("END", data);
    ASSERT_EQ(l.DownloadMemory("END", data), 1);
    EXPECT_EQ(l.End(), (Progress{kTransferFinished, 3, 3}));
}

namespace {
// The calls the header allows from several threads at once on one handle.
enum class Call { Watch, Stop, Start, Read, Done, Destroy, Release };
struct Overlap {
    char const *name;
    std::vector<Call> calls;
    bool transfer;  // a download runs when the threads are let go
    int rounds;
};
bool Frees(Call call) { return call == Call::Destroy || call == Call::Release; }
}  // namespace

// Threads let go at once, each making its call, while the worker is between
// or inside blocks (or no transfer runs): nothing a call is still inside may
// be freed, a call that comes after a Destroy or a Release finds no record
// and is refused, a watcher that meets or follows a Done sees no transfer,
// and nothing keeps running on the finalised handle. All on the virtual
// clock; the sanitizer builds run this too.
TEST(Control, CallsThatMayOverlap) {
    Overlap const overlaps[] = {
        {"two watchers and Done", {Call::Watch, Call::Watch, Call::Done}, true, 150},
        {"two Dones", {Call::Done, Call::Done}, true, 150},
        {"a stop, a watcher and Done", {Call::Stop, Call::Watch, Call::Done}, true, 150},
        {"starts and Done", {Call::Start, Call::Start, Call::Done}, true, 150},
        {"readers and Done", {Call::Read, Call::Read, Call::Done}, true, 150},
        {"Done and Destroy", {Call::Done, Call::Destroy}, true, 250},
        {"Done and Destroy, no transfer", {Call::Done, Call::Destroy}, false, 250},
        {"a watcher and Destroy", {Call::Watch, Call::Destroy}, true, 250},
        {"a stop and Destroy", {Call::Stop, Call::Destroy}, true, 250},
        {"starts and Destroy", {Call::Start, Call::Start, Call::Destroy}, true, 250},
        {"readers and Destroy", {Call::Read, Call::Read, Call::Destroy}, true, 250},
        {"two Destroys", {Call::Destroy, Call::Destroy}, true, 250},
        {"Done and Release", {Call::Done, Call::Watch, Call::Release}, true, 250},
        {"everything at once", {Call::Watch, Call::Stop, Call::Start, Call::Read, Call::Done, Call::Destroy}, true,
         250},
    };
    Bytes const data = Pattern(5000);
    Bytes const small = Pattern(3);
    scripted::VirtualClock const clock;
    for (Overlap const &o : overlaps) {
        bool const frees = std::any_of(o.calls.begin(), o.calls.end(), Frees);
        bool const starts = std::find(o.calls.begin(), o.calls.end(), Call::Start) != o.calls.end();
        for (int round = 0; round < o.rounds; ++round) {
            QueltoHandle const h = Quelto_Create();
            ASSERT_NE(h, nullptr);
            QueltoMemHandle block = Context(h)->memoryHandle;
            Quelto_Setup(h, '1', '7', '1', 'N');
            ScriptedLink link(*Context(h), ScriptedLink::Like::Serial);
            link.Always(kBell, Hex("0203"));
            link.Always(Request('L', Text("F")), kAckByte);
            link.Always(Request('L', Text("S")), kAckByte);
            link.Always(Request('Y', Escaped(small)), kAckByte);
            link.Always(kZ, kAckByte);
            for (std::size_t at = 0; at < data.size(); at += 120) {
                Bytes const b = Slice(data, at, std::min<std::size_t>(120, data.size() - at));
                link.On(Request('Y', Escaped(b)), kAckByte);
            }
            QueltoMemoryBlock const m{const_cast<std::uint8_t *>(data.data()), static_cast<std::uint32_t>(data.size())};
            QueltoMemoryBlock const ms{const_cast<std::uint8_t *>(small.data()), 3};
            if (o.transfer) {
                ASSERT_EQ(Quelto_DnLoadEx(h, kAddr, 1000, 0, "F", 2, &m), 1);
                std::uint32_t first = 0;
                while (Quelto_StLoad(h, 0, &first, nullptr) == kTransferRunning && first < 120) std::this_thread::yield();
            }
            std::atomic<int> ready{0};
            std::atomic<bool> ended{false};  // a Done, Destroy or Release has returned
            std::atomic<bool> bad{false};
            auto const run = [&](Call call) {
                ++ready;
                while (ready.load() < static_cast<int>(o.calls.size())) std::this_thread::yield();
                switch (call) {
                    case Call::Watch:
                        // Running or finished until the Done it meets (or a stop, unless
                        // a start may follow it); from then on no transfer.
                        for (std::uint32_t sent = 0; Quelto_StLoad(h, 0, &sent, nullptr) != 0 || (starts && !ended);) {
                            std::this_thread::yield();
                        }
                        if (Quelto_StLoad(h, 0, nullptr, nullptr) != 0) bad = true;
                        break;
                    case Call::Stop:
                        if (Quelto_StLoad(h, 1, nullptr, nullptr) != 0 && !starts) bad = true;
                        break;
                    case Call::Start:
                        while (!ended.load()) {
                            Quelto_DnLoadEx(h, kAddr, 1000, 0, "S", 2, &ms);
                            std::this_thread::yield();
                        }
                        // Once it has ended, nothing starts.
                        if (Quelto_DnLoadEx(h, kAddr, 1000, 0, "S", 2, &ms) != 0) bad = true;
                        break;
                    case Call::Read: {
                        char text[256];
                        std::uint32_t serial = 0;
                        while (!ended.load()) {
                            Quelto_LastFailure(h, text, sizeof text);
                            if (Quelto_FailureKind(h, &serial) > QUELTO_FAILURE_UNCONFIRMED) bad = true;
                            std::this_thread::yield();
                        }
                        break;
                    }
                    case Call::Done:
                        Quelto_Done(h);
                        ended = true;
                        break;
                    case Call::Destroy:
                        Quelto_Destroy(h);
                        ended = true;
                        break;
                    case Call::Release:
                        EXPECT_EQ(Quelto_Release(&block), nullptr);
                        ended = true;
                        break;
                }
            };
            std::vector<std::thread> threads;
            for (Call const call : o.calls) threads.emplace_back(run, call);
            for (std::thread &t : threads) t.join();
            EXPECT_FALSE(bad.load()) << o.name << ", round " << round;
            if (frees) {
                // Gone: every call that may overlap refuses it, and nothing is freed twice.
                char text[8] = "x";
                std::uint32_t serial = 7;
                EXPECT_EQ(Quelto_StLoad(h, 0, nullptr, nullptr), 0);
                EXPECT_EQ(Quelto_DnLoadEx(h, kAddr, 1000, 0, "S", 2, &ms), 0);
                EXPECT_EQ(Quelto_LastFailure(h, text, sizeof text), 0u);
                EXPECT_STREQ(text, "");
                EXPECT_EQ(Quelto_FailureKind(h, &serial), 0u);
                EXPECT_EQ(serial, 0u);
                EXPECT_EQ(Quelto_Init(h), 0);
                Quelto_Done(h);
                Quelto_Destroy(h);
                EXPECT_EQ(Quelto_Release(&block), block);
                link.Forget();
                continue;
            }
            EXPECT_EQ(JobOf(*Context(h)), nullptr) << o.name;
            EXPECT_EQ(Quelto_StLoad(h, 0, nullptr, nullptr), 0) << o.name;
            if (o.transfer) {
                // The last thing the stopped worker said was its ESC Z.
                Bytes const w = link.Written();
                EXPECT_EQ(LastOf(w, kZ.size()), kZ) << o.name;
            }
            Quelto_Destroy(h);
            link.Forget();
        }
    }
}
