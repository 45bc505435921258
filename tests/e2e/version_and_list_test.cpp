// The terminal version query and list reading.
#include <algorithm>
#include <cstring>

#include "tests/e2e/line.h"

namespace e2e {
namespace {

class VersionQuery : public LineTest {
protected:
    void SetUp() override {
        LineTest::SetUp();
        Open("300");
        q.Quelto_Delay(h, 300);
    }
    std::string Kinds() {
        std::string out;
        for (Request const &r : sim->Requests()) out += r.kind + (r.kind == "esc" ? ":" + r.cmd : "") + " ";
        return out;
    }
};
INSTANTIATE_TEST_SUITE_P(E2E, VersionQuery, testing::Values(LinkKind::Serial, LinkKind::Tcp), LinkName);

TEST_P(VersionQuery, TheModelIsToldByWhatTheTerminalAnswers) {
    struct Case {
        char const *model;
        std::uint16_t result;
        char const *text;
        char const *requests;
    };
    std::vector<Case> const cases = {
        {"version 2.10a", 1, "2.10a", "f0 esc:v ack "},
        {"probe9", 1, "KV410 ", "f0 esc:v ack esc:9 ack bell "},
        {"probebell", 1, "KV460/KV480 ", "f0 esc:v ack esc:9 bell ack "},
        {"silent", 0x82, "", "f0 esc:v ack esc:9 bell "},
    };
    for (Case const &c : cases) {
        sim->Reset();
        sim->Cmd(std::string("model 1 ") + c.model);
        char text[256];
        std::memset(text, 'x', sizeof text);
        std::uint8_t length = 99;
        EXPECT_EQ(q.Quelto_GetVersion(h, kAddr, text, &length), c.result) << c.model;
        EXPECT_STREQ(text, c.text) << c.model;
        EXPECT_EQ(length, std::strlen(c.text)) << c.model;
        EXPECT_EQ(Kinds(), c.requests) << c.model;
    }
    std::vector<Request> const requests = sim->Requests();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests[2].kind, "ack");
    EXPECT_EQ(requests[1].data, Bytes{});  // ESC v carries no data
}

TEST_P(VersionQuery, ProbesAnsweredWithALoneAckAreNoVersion) {
    sim->Cmd("reply 1 esc:v ack");
    sim->Cmd("model 1 probe9");
    char text[256];
    std::uint8_t length = 0;
    EXPECT_EQ(q.Quelto_GetVersion(h, kAddr, text, &length), 1);
    EXPECT_STREQ(text, "KV410 ");
    EXPECT_EQ(length, 6);
    // A zero inside the version text ends it.
    sim->Cmd(
        "reply 1 esc:v escframe v 3100"
        "32");
    EXPECT_EQ(q.Quelto_GetVersion(h, kAddr, text, &length), 1);
    EXPECT_STREQ(text, "1");
    EXPECT_EQ(length, 1);
}

TEST_P(VersionQuery, ThePausesBetweenTheSteps) {
    sim->Cmd("model 1 version 1");
    // 50 ms after the 0xF0 byte before ESC v goes out. Taken three times: a
    // simulator that reads the first byte late sees one gap short, not every one.
    double longest = 0;
    for (int i = 0; i < 3; ++i) {
        sim->Clear();
        char text[256];
        std::uint8_t length = 0;
        ASSERT_EQ(q.Quelto_GetVersion(h, kAddr, text, &length), 1);
        std::vector<Request> const r = sim->Requests();
        ASSERT_EQ(r.size(), 3u);
        longest = std::max(longest, static_cast<double>(r[1].t - r[0].t) / 1e6);
    }
    EXPECT_GE(longest, 50 - 2);
}

class ListReading : public LineTest {
protected:
    void SetUp() override {
        LineTest::SetUp();
        Open();
        q.Quelto_Delay(h, 300);
    }
    // Every item up to the end of the list, as hex.
    std::vector<std::string> ReadAll(std::uint16_t &last) {
        std::vector<std::string> items;
        FindContext find;
        std::uint8_t item[256];
        std::uint8_t length = 0;
        last = q.Quelto_FindFirst(h, kAddr, &find, item, &length);
        while (last == 1) {
            bool const more = find.position < find.size || find.moreChunks != 0;
            items.push_back(ToHex(Bytes(item, item + length)));
            if (!more) break;
            last = q.Quelto_FindNext(h, kAddr, &find, item, &length);
        }
        return items;
    }
    int Count(std::string const &kind, std::string const &cmd = "") {
        int n = 0;
        for (Request const &r : sim->Requests()) n += r.kind == kind && (cmd.empty() || r.cmd == cmd);
        return n;
    }
};
INSTANTIATE_TEST_SUITE_P(E2E, ListReading, testing::Values(LinkKind::Serial, LinkKind::Tcp), LinkName);

TEST_P(ListReading, ItemsAcrossChunks) {
    struct Case {
        std::vector<char const *> chunks;
        std::vector<char const *> items;
        int exchanges;
    };
    std::vector<Case> const cases = {
        {{"412c42422c43"}, {"41", "4242", "43"}, 1},
        {{"412c425c", "5c432c44"}, {"41", "42", "43", "44"}, 2},
        {{"41425c", "5c4344"}, {"4142", "4344"}, 2},  // items are not joined across chunks
        {{"412c2c42"}, {"41", "-", "42"}, 1},
        {{"415c5c", "5c5c42"}, {"41", "42"}, 2},  // double markers are cut at both ends
        {{"5c412c42", "-"}, {"-"}, 2},            // a leftover continuation is discarded
        {{"5c41", "5c42", "432c44"}, {"43", "44"}, 3},
    };
    for (Case const &c : cases) {
        sim->Reset();
        for (char const *chunk : c.chunks) sim->Cmd(std::string("listraw 1 ") + chunk);
        std::uint16_t last = 0;
        std::vector<std::string> const items = ReadAll(last);
        EXPECT_EQ(last, 1);
        EXPECT_EQ(items, std::vector<std::string>(c.items.begin(), c.items.end())) << c.chunks[0];
        EXPECT_EQ(Count("esc", "D"), c.exchanges) << c.chunks[0];
        EXPECT_EQ(Count("ack"), c.exchanges) << c.chunks[0] << ": every chunk is acknowledged";
    }
}

TEST_P(ListReading, TheListOfTheSimulatedTerminal) {
    sim->Cmd("list 1 10 alpha,beta,gamma,delta,epsilon");
    std::uint16_t last = 0;
    std::vector<std::string> const items = ReadAll(last);
    // Chunks of ten bytes: "alpha,beta", ",gamma,del", "ta,epsilon". A chunk that
    // begins with a comma begins with an empty item, and a split name is two items.
    std::string joined;
    for (std::string const &i : items) {
        Bytes const b = Hex(i);
        joined += std::string(b.begin(), b.end()) + "|";
    }
    EXPECT_EQ(joined, "alpha|beta||gamma|del|ta|epsilon|");
}

TEST_P(ListReading, ANextChunkOnlyForTheSameAddress) {
    sim->Cmd("listraw 1 412c425c");
    sim->Cmd("listraw 1 5c43");
    FindContext find;
    std::uint8_t item[256];
    std::uint8_t length = 0;
    ASSERT_EQ(q.Quelto_FindFirst(h, kAddr, &find, item, &length), 1);
    // Items of the chunk in hand come without looking at the address.
    EXPECT_EQ(q.Quelto_FindNext(h, kOtherAddr, &find, item, &length), 1);
    EXPECT_EQ(Bytes(item, item + length), Hex("42"));
    sim->Clear();
    EXPECT_EQ(q.Quelto_FindNext(h, kOtherAddr, &find, item, &length), QUELTO_BAD_REPLY);
    EXPECT_EQ(sim->Rx(), Bytes{});
    // A failed fetch leaves the reading where it was: it fetches again.
    sim->Cmd("reply 1 esc:D silence");
    EXPECT_EQ(q.Quelto_FindNext(h, kAddr, &find, item, &length), QUELTO_NO_REPLY);
    EXPECT_EQ(Count("ack"), 0);
    EXPECT_EQ(q.Quelto_FindNext(h, kAddr, &find, item, &length), 1);
    EXPECT_EQ(Bytes(item, item + length), Hex("43"));
    EXPECT_EQ(find.moreChunks, 0u);
}

}  // namespace
}  // namespace e2e
