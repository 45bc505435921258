// Background transfers against the simulated terminal: downloads and uploads
// of files and memory, progress and stops from other threads, and a matrix
// of line faults in which every transfer ends either finished with the same
// bytes or in a failure state, except where the protocol cannot tell.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tests/e2e/line.h"
#include "tests/file_bytes.h"

namespace e2e {
namespace {

constexpr std::uint32_t kFinished = QUELTO_TRANSFER_FINISHED;

struct Progress {
    std::uint16_t state = 0;
    std::uint32_t first = 0;
    std::uint32_t second = 0;
};

Bytes Pattern(std::size_t n, unsigned seed = 0) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 13 + seed + i / 251);
    return b;
}
std::string NameHex(std::string const &name) { return ToHex(Bytes(name.begin(), name.end())); }
// Several builds run their tests at once: each process has names of its own.
std::string TempFile(std::string const &name) {
    static std::string const run = std::to_string(static_cast<long long>(NowMs() * 1000) % 1000000007);
    return (std::filesystem::temp_directory_path() / ("quelto_e2e_" + run + "_" + name)).string();
}
using file_bytes::ReadFile;
using file_bytes::WriteFile;

class Transfer : public LineTest {
protected:
    void SetUp() override {
        LineTest::SetUp();
        Open();
    }
    using LineTest::Open;
    Progress Query() {
        Progress p;
        p.state = q.Quelto_StLoad(h, 0, &p.first, &p.second);
        return p;
    }
    Progress End(double limitMs = 60000) {
        double const start = NowMs();
        Progress p = Query();
        while (p.state == QUELTO_TRANSFER_RUNNING && NowMs() - start < limitMs) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            p = Query();
        }
        EXPECT_NE(p.state, QUELTO_TRANSFER_RUNNING) << "the transfer did not end";
        return p;
    }
    std::uint16_t DownloadMemory(std::string const &name, Bytes const &data, std::uint32_t waitMs = 500,
                                 std::uint32_t retries = 2) {
        QueltoMemoryBlock const m{const_cast<std::uint8_t *>(data.data()), static_cast<std::uint32_t>(data.size())};
        return q.Quelto_DnLoadEx(h, kAddr, waitMs, retries, name.c_str(), 2, &m);
    }
    // Waits until the terminal has taken at least bytes; false (and a
    // failure) when the transfer ended before.
    bool Reached(std::uint32_t bytes) {
        Progress p = Query();
        while (p.state == QUELTO_TRANSFER_RUNNING && p.first < bytes) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            p = Query();
        }
        EXPECT_GE(p.first, bytes) << "the transfer ended with state " << p.state;
        return p.first >= bytes;
    }
    Bytes TerminalFile(std::string const &name) { return Hex(sim->Cmd("getfile 1 " + NameHex(name))); }
};
INSTANTIATE_TEST_SUITE_P(E2E, Transfer, testing::Values(LinkKind::Serial, LinkKind::Tcp, LinkKind::Ser2net), LinkName);

TEST_P(Transfer, DownloadsOfFilesAndMemory) {
    for (std::size_t const size : {0, 250, 2500}) {
        for (bool const file : {false, true}) {
            SCOPED_TRACE(std::to_string(size) + (file ? " bytes from a file" : " bytes from memory"));
            sim->Reset();
            Bytes const data = Pattern(size, file ? 1 : 2);
            std::string const path = TempFile("down");
            if (file) {
                WriteFile(path, data);
                ASSERT_EQ(q.Quelto_DnLoad(h, kAddr, "DATA.BIN", path.c_str(), 500, 2), 1);
            } else {
                ASSERT_EQ(DownloadMemory("DATA.BIN", data), 1);
            }
            Progress const p = End();
            EXPECT_EQ(p.state, kFinished);
            EXPECT_EQ(p.first, size);
            EXPECT_EQ(p.second, size);
            EXPECT_EQ(TerminalFile("DATA.BIN"), data);
            std::remove(path.c_str());
        }
    }
}

TEST_P(Transfer, UploadsIntoFilesAndMemory) {
    for (std::size_t const size : {0, 1, 2500}) {
        for (bool const file : {false, true}) {
            SCOPED_TRACE(std::to_string(size) + (file ? " bytes into a file" : " bytes into memory"));
            sim->Reset();
            Bytes const data = Pattern(size, 3);
            sim->Cmd("putfile 1 " + NameHex("LOG") + " " + ToHex(data));
            sim->Cmd("upload 1 blocksize=frame");
            std::string const path = TempFile("up");
            WriteFile(path, Bytes(4000, 0x55));  // an existing, longer file is cut to what came
            Bytes memory(3000, 0xEE);
            if (file) {
                ASSERT_EQ(q.Quelto_UpLoad(h, kAddr, path.c_str(), "LOG", 500, 2), 1);
            } else {
                QueltoMemoryBlock const m{memory.data(), static_cast<std::uint32_t>(memory.size())};
                ASSERT_EQ(q.Quelto_UpLoadEx(h, kAddr, 500, 2, "LOG", 2, &m), 1);
            }
            Progress const p = End();
            EXPECT_EQ(p.state, kFinished);
            EXPECT_EQ(p.first, size);
            EXPECT_EQ(p.second, size);
            if (file) {
                EXPECT_EQ(ReadFile(path), data);
            } else {
                EXPECT_EQ(Bytes(memory.begin(), memory.begin() + static_cast<std::ptrdiff_t>(size)), data);
                EXPECT_EQ(memory[size], 0xEE);
            }
            std::remove(path.c_str());
        }
    }
}

// An upload into a host file writes a new file beside it, which takes the
// old one's place only when the upload finished; every other end leaves the
// old file (or its absence) as it was and nothing beside it. Files that
// cannot be replaced so are written in place, as before.
TEST_P(Transfer, AnUploadReplacesItsHostFileOnlyWhenItFinished) {
    if (GetParam() != LinkKind::Tcp) GTEST_SKIP() << "a matter of the host side: one link will do";
    namespace fs = std::filesystem;
    bool const windows = fs::path::preferred_separator == '\\';
    fs::path const dir = TempFile("replace");
    fs::remove_all(dir);
    fs::create_directory(dir);
    auto const listing = [&](fs::path const &where) {
        std::vector<std::string> names;
        for (fs::directory_entry const &e : fs::directory_iterator(where))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    using Names = std::vector<std::string>;
    Bytes const old(10000, 'X');
    Bytes const data = Pattern(1000, 5);
    // The terminal's file in blocks of 100; a fault, then the upload, to its end.
    auto const upload = [&](fs::path const &target, char const *fault) {
        sim->Reset();
        sim->Cmd("putfile 1 " + NameHex("LOG") + " " + ToHex(data));
        sim->Cmd("upload 1 blocksize=100");
        if (fault != nullptr) sim->Cmd(std::string("fault 1 ") + fault);
        EXPECT_EQ(q.Quelto_UpLoad(h, kAddr, target.string().c_str(), "LOG", 300, 1), 1);
        return End();
    };
    fs::path const target = dir / "t";

    // Silent after three blocks: the old file as it was, nothing beside it.
    WriteFile(target.string(), old);
    Progress p = upload(target, "silent-block 4 always");
    EXPECT_EQ(p.state, QUELTO_TRANSFER_RETRIES_EXHAUSTED);
    EXPECT_EQ(p.second, 300u);
    EXPECT_EQ(ReadFile(target.string()), old);
    EXPECT_EQ(listing(dir), Names{"t"});

    // Stopped between blocks: the same.
    sim->Reset();
    sim->Cmd("putfile 1 " + NameHex("LOG") + " " + ToHex(Pattern(20000)));
    sim->Cmd("upload 1 blocksize=100");
    ASSERT_EQ(q.Quelto_UpLoad(h, kAddr, target.string().c_str(), "LOG", 300, 1), 1);
    while (Query().second < 300) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(q.Quelto_StLoad(h, 1, nullptr, nullptr), 0);
    EXPECT_EQ(ReadFile(target.string()), old);
    EXPECT_EQ(listing(dir), Names{"t"});

    // Refused at ESC U: an old file as it was, and no file where there was none.
    EXPECT_EQ(upload(target, "refuse-open").state, QUELTO_TRANSFER_REFUSED);
    EXPECT_EQ(ReadFile(target.string()), old);
    fs::remove(target);
    EXPECT_EQ(upload(target, "refuse-open").state, QUELTO_TRANSFER_REFUSED);
    EXPECT_EQ(listing(dir), Names{});

    // Finished: the new bytes in the old file's place, with its permissions.
    WriteFile(target.string(), old);
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::perms const before = fs::status(target).permissions();
    p = upload(target, nullptr);
    EXPECT_EQ(p.state, kFinished);
    EXPECT_EQ(ReadFile(target.string()), data);
    EXPECT_EQ(fs::status(target).permissions(), before);
    EXPECT_EQ(listing(dir), Names{"t"});

    // Through a link: the file it leads to is replaced, the link stays.
    if (char const *const given = std::getenv("QUELTO_E2E_LINK_DIR")) {
        fs::path const links = given;
        fs::path const linked = links / "t";
        WriteFile(linked.string(), old);
        EXPECT_EQ(upload(links / "link", "silent-block 4 always").state, QUELTO_TRANSFER_RETRIES_EXHAUSTED);
        EXPECT_EQ(ReadFile(linked.string()), old);
        EXPECT_EQ(upload(links / "link", nullptr).state, kFinished);
        EXPECT_EQ(ReadFile(linked.string()), data);
        WriteFile(linked.string(), Bytes{'a'});
        EXPECT_EQ(ReadFile((links / "link").string()), Bytes{'a'}) << "the link no longer leads to the file";
        EXPECT_EQ(listing(links), (Names{"link", "t"}));
    } else {
        ADD_FAILURE() << "the harness gave no folder with a link";
    }

    // A device is written as it is, and nothing is made beside it.
    EXPECT_EQ(upload(windows ? "NUL" : "/dev/null", nullptr).state, kFinished);
    EXPECT_EQ(listing(dir), Names{"t"});

    // No new file can be made beside the target: it is written in place, so
    // that an upload cut short leaves what came over the old bytes. Once a
    // name one past the longest a file beside it could have; once a folder
    // this process may not write, where its rights make one.
    std::size_t const longest = windows ? 259 - dir.string().size() - 1 : 245;
    fs::path const longName = dir / std::string(longest, 'n');
    fs::path const locked = dir / "locked";
    fs::create_directory(locked);
    WriteFile((locked / "t").string(), old);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    WriteFile((locked / "probe").string(), Bytes{1});
    bool const lockable = !fs::exists(locked / "probe");
    std::vector<fs::path> inPlace{longName};
    if (lockable) inPlace.push_back(locked / "t");
    for (fs::path const &where : inPlace) {
        SCOPED_TRACE(where.string());
        WriteFile(where.string(), old);
        EXPECT_EQ(upload(where, "silent-block 4 always").state, QUELTO_TRANSFER_RETRIES_EXHAUSTED);
        Bytes mixed = old;
        std::copy_n(data.begin(), 300, mixed.begin());
        EXPECT_EQ(ReadFile(where.string()), mixed);
        EXPECT_EQ(upload(where, nullptr).state, kFinished);
        EXPECT_EQ(ReadFile(where.string()), data);
    }
    if (!lockable) {
        // The run without the rights that pass over permissions must show it.
        EXPECT_EQ(std::getenv("QUELTO_E2E_UNPRIVILEGED"), nullptr) << "the folder could be written";
        std::printf("[   NOTE   ] a folder this process may not write cannot be made: not tried\n");
    }
    EXPECT_EQ(listing(dir), (Names{"locked", longName.filename().string(), "t"}));
    fs::permissions(locked, fs::perms::owner_all);
    fs::remove_all(dir);
}

TEST_P(Transfer, ProgressFromAnotherThreadAndAStopBetweenBlocks) {
    Bytes const data = Pattern(120 * 40);
    ASSERT_EQ(DownloadMemory("BIG", data), 1);
    // A watcher that asks in a loop sees the count grow block by block.
    std::vector<std::uint32_t> counts;
    Progress last;
    std::thread watcher([&] {
        for (last = Query(); last.state == QUELTO_TRANSFER_RUNNING; last = Query()) {
            if (last.first != 0 && (counts.empty() || counts.back() != last.first)) counts.push_back(last.first);
            if (last.first >= 120 * 20) break;
        }
        // The stop right after: the block under way, at most, is still sent.
        EXPECT_EQ(q.Quelto_StLoad(h, 1, nullptr, nullptr), 0);
    });
    watcher.join();
    ASSERT_EQ(counts.size(), 20u);
    for (std::size_t i = 0; i < counts.size(); ++i) EXPECT_EQ(counts[i], 120 * (i + 1));
    Progress const after = Query();
    EXPECT_EQ(after.state, 0);
    EXPECT_LE(after.first, last.first + 120);
    EXPECT_EQ(after.second, data.size());
    // ESC Z went: the terminal closed its file with what it had.
    Bytes const got = TerminalFile("BIG");
    EXPECT_EQ(got, Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(after.first)));
    std::vector<Request> const r = sim->Requests();
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.back().cmd, "Z");
}

TEST_P(Transfer, ASecondStartAndDoneDuringATransfer) {
    Bytes const data = Pattern(120 * 30);
    ASSERT_EQ(DownloadMemory("FIRST", data), 1);
    ASSERT_TRUE(Reached(240));
    Bytes const small = Pattern(7);
    ASSERT_EQ(DownloadMemory("SECOND", small), 1);  // stops the first, which sends its ESC Z
    EXPECT_EQ(End().state, kFinished);
    EXPECT_LT(TerminalFile("FIRST").size(), data.size());
    EXPECT_EQ(TerminalFile("SECOND"), small);

    ASSERT_EQ(DownloadMemory("THIRD", data), 1);
    ASSERT_TRUE(Reached(120));
    q.Quelto_Done(h);  // stops the worker before the record goes
    std::vector<Request> const r = sim->Requests();
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.back().cmd, "Z");
    ASSERT_EQ(q.Quelto_Init(h), 1);
    std::uint32_t first = 5;
    EXPECT_EQ(q.Quelto_StLoad(h, 0, &first, nullptr), 0);
    EXPECT_EQ(first, 5u);
}

// Calls another thread may make during a transfer, all at once: two
// watchers and two Dones. One Done stops and frees; the watchers see no
// transfer from then on, and nothing is used after it is freed.
TEST_P(Transfer, WatchersAndTwoDonesAtOnce) {
    sim->Cmd("sticky 1 esc:Y ack delay=50");
    Bytes const data = Pattern(5000);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(DownloadMemory("F", data), 1);
        ASSERT_TRUE(Reached(120));
        std::atomic<bool> bad{false};
        auto const watch = [&] {
            for (std::uint32_t a = 0, b = 0; q.Quelto_StLoad(h, 0, &a, &b) != 0;) {
            }
            if (q.Quelto_StLoad(h, 0, nullptr, nullptr) != 0) bad = true;
        };
        auto const done = [&] { q.Quelto_Done(h); };
        std::thread w1(watch), w2(watch), d1(done), d2(done);
        for (std::thread *t : {&w1, &w2, &d1, &d2}) t->join();
        EXPECT_FALSE(bad.load());
        std::vector<Request> const r = sim->Requests();
        ASSERT_FALSE(r.empty());
        EXPECT_EQ(r.back().cmd, "Z");
        ASSERT_EQ(q.Quelto_Init(h), 1);
        Open();
    }
}

TEST_P(Transfer, RefusalsAndTheMendedEdges) {
    sim->Cmd("fault 1 refuse-open");
    ASSERT_EQ(DownloadMemory("F", Pattern(10)), 1);
    EXPECT_EQ(End().state, QUELTO_TRANSFER_REFUSED);
    sim->Cmd("fault 1 refuse-open");
    Bytes memory(10);
    QueltoMemoryBlock const m{memory.data(), 10};
    ASSERT_EQ(q.Quelto_UpLoadEx(h, kAddr, 500, 0, "F", 2, &m), 1);
    Progress p = End();
    EXPECT_EQ(p.state, QUELTO_TRANSFER_REFUSED);
    EXPECT_EQ(p.first, 120u);
    // Too small a memory area: the block that does not fit is not acknowledged.
    sim->Reset();
    sim->Cmd("putfile 1 " + NameHex("LOG") + " " + ToHex(Pattern(200)));
    sim->Cmd("upload 1 blocksize=100");
    Bytes room(150);
    QueltoMemoryBlock const small{room.data(), 150};
    ASSERT_EQ(q.Quelto_UpLoadEx(h, kAddr, 500, 0, "LOG", 2, &small), 1);
    p = End();
    EXPECT_EQ(p.state, QUELTO_TRANSFER_HOST_FAILURE);
    EXPECT_EQ(p.first, 220u);
    EXPECT_EQ(p.second, 100u);
    std::vector<Request> const r = sim->Requests();
    ASSERT_GE(r.size(), 2u);
    EXPECT_EQ(r.back().cmd, "Y");  // the last request, with no ACK behind it
    // Names and paths that do not fit: refused, nothing on the line.
    sim->Clear();
    EXPECT_EQ(q.Quelto_DnLoad(h, kAddr, "NAME_OF_13_CH", "x", 500, 0), 0);
    EXPECT_EQ(q.Quelto_DnLoad(h, kAddr, "F", std::string(280, 'p').c_str(), 500, 0), 0);
    EXPECT_EQ(q.Quelto_DnLoadEx(h, kAddr, 500, 0, "F", 3, &m), 0);
    EXPECT_EQ(sim->Rx(), Bytes{});
}

TEST_P(Transfer, AnEscapeExchangeOverTcpWaitsForNoAcknowledgementOfItsPrefix) {
    if (!IsTcp()) GTEST_SKIP() << "a TCP matter";
    // The prefix and the frame go in two writes; held back until the first is
    // acknowledged, the frame would wait some 40 ms each time.
    std::vector<double> took;
    for (int i = 0; i < 11; ++i) {
        double const start = NowMs();
        ASSERT_EQ(q.Quelto_ESC_A(h, kAddr), QUELTO_ACKNOWLEDGED);
        took.push_back(NowMs() - start);
    }
    // A frame held back waits in every exchange, the first few perhaps
    // excepted (a peer acknowledges at once at first); a loaded machine slows
    // some exchanges only. So the third fastest tells.
    std::sort(took.begin(), took.end());
    EXPECT_LT(took[2], 5 + 25) << "third fastest of 11 exchanges, ms";
}

// ---- The fault matrix, on the TCP line (a pty line carries the same bytes).
struct Fault {
    char const *name;
    std::vector<std::string> setup;  // simulator commands after the file is in place
    bool download;
    std::uint32_t retries;
    // What the protocol can tell: false where a lost acknowledgement makes a
    // block arrive twice and no one can know.
    bool detectable;
};

// Data equal to the source with some of its blocks repeated right after themselves.
bool RepeatedBlocksOf(Bytes const &got, Bytes const &source, std::size_t block) {
    std::size_t g = 0;
    for (std::size_t s = 0; s < source.size(); s += block) {
        std::size_t const n = std::min(block, source.size() - s);
        int copies = 0;
        while (g + n <= got.size() && std::equal(source.begin() + static_cast<std::ptrdiff_t>(s),
                                                 source.begin() + static_cast<std::ptrdiff_t>(s + n),
                                                 got.begin() + static_cast<std::ptrdiff_t>(g))) {
            g += n;
            ++copies;
        }
        if (copies == 0) return false;
    }
    return g == got.size();
}

class FaultMatrix : public Transfer {};
INSTANTIATE_TEST_SUITE_P(E2E, FaultMatrix, testing::Values(LinkKind::Tcp), LinkName);

TEST_P(FaultMatrix, EveryTransferEndsFinishedAndIdenticalOrFailed) {
    std::vector<Fault> const faults = {
        {"noise host to terminal, seed 1", {"noise rx 4 1"}, true, 3, false},
        {"noise host to terminal, seed 2", {"noise rx 4 2"}, false, 3, false},
        {"noise terminal to host, seed 3", {"noise tx 40 3"}, true, 3, false},
        {"noise terminal to host, seed 4", {"noise tx 4 4"}, false, 3, false},
        {"NAK storm of 2 within 2 retries", {"fault 1 refuse-block 3 2"}, true, 2, true},
        {"NAK storm of 3 past 2 retries", {"fault 1 refuse-block 3 3"}, true, 2, true},
        {"NAK storm, always", {"fault 1 refuse-block 2 always"}, true, 2, true},
        {"silence from block 3, download", {"fault 1 silent-block 3 always"}, true, 1, true},
        {"silence from request 3, upload", {"fault 1 silent-block 3 always"}, false, 1, true},
        {"damaged upload block, twice", {"fault 1 corrupt-block 2 2"}, false, 2, true},
        {"connection closed, download", {"fault 1 close-block 4"}, true, 2, true},
        {"connection closed, upload", {"fault 1 close-block 4"}, false, 2, true},
        {"lost ACK of download block 2", {"fault 1 drop-ack 2"}, true, 2, false},
        {"lost ACK of upload block 2", {"fault 1 drop-ack 2"}, false, 2, false},
    };
    Bytes const source = Pattern(120 * 8 + 37, 5);
    for (Fault const &f : faults) {
        SCOPED_TRACE(f.name);
        sim->Reset();
        q.Quelto_Disconnect(h);
        Open();
        std::string const path = TempFile("matrix");
        std::remove(path.c_str());
        if (!f.download) {
            sim->Cmd("putfile 1 " + NameHex("SRC") + " " + ToHex(source));
            sim->Cmd("upload 1 blocksize=120");
        }
        for (std::string const &c : f.setup) sim->Cmd(c);
        std::uint16_t const started = f.download ? DownloadMemory("DST", source, 150, f.retries)
                                                 : q.Quelto_UpLoad(h, kAddr, path.c_str(), "SRC", 150, f.retries);
        ASSERT_EQ(started, 1);
        Progress const p = End();
        sim->Cmd("noise rx 0");
        sim->Cmd("noise tx 0");
        Bytes const got = f.download ? TerminalFile("DST") : ReadFile(path);
        bool const same = got == source;
        std::string outcome;
        if (p.state == kFinished && same) {
            outcome = "finished, identical";
        } else if (p.state == kFinished) {
            // Only a lost acknowledgement can do this: the block arrived twice.
            EXPECT_FALSE(f.detectable) << "finished with different data";
            EXPECT_TRUE(RepeatedBlocksOf(got, source, 120)) << "differs other than by a repeated block";
            outcome = "finished, " + std::to_string(got.size() - source.size()) + " bytes repeated";
        } else {
            EXPECT_TRUE(p.state == QUELTO_TRANSFER_REFUSED || p.state == QUELTO_TRANSFER_RETRIES_EXHAUSTED ||
                        p.state == QUELTO_TRANSFER_HOST_FAILURE)
                << p.state;
            char text[64];
            std::snprintf(text, sizeof text, "failed 0x%02x after %u bytes", p.state, f.download ? p.first : p.second);
            outcome = text;
        }
        // How hard the library worked for it: block requests against blocks.
        std::size_t ys = 0;
        for (Request const &r : sim->Requests()) ys += r.cmd == "Y" ? 1 : 0;
        std::printf("[ matrix   ] %-36s %-34s %zu ESC Y for %zu blocks\n", f.name, outcome.c_str(), ys,
                    (source.size() + 119) / 120 + (f.download ? 0 : 1));
        std::remove(path.c_str());
    }
}

}  // namespace
}  // namespace e2e
