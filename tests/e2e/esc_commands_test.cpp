// The escape command calls: what each sends, its data limit, how it reads
// the reply, and what it does with replies that do not fit.
#include <cstring>
#include <functional>

#include "tests/e2e/line.h"

namespace e2e {
namespace {

// Drives the escape command calls against the simulated terminal and checks both directions: what
// went out on the line, and how a scripted reply becomes a result code and data. Two tables feed
// most tests: SentCases holds each call with its expected request, and Readings holds the calls
// that hand data back. A test usually clears the simulator's log or scripts the next reply for a
// letter, makes the call through the product's function table, then looks at the result, the log
// or the caller's area. The fixture opens the link before each test, so tests start with a usable
// handle.
class EscCommands : public LineTest {
protected:
    void SetUp() override {
        LineTest::SetUp();
        Open();
        q.Quelto_Delay(h, 300);  // keeps the silent cases short
    }
    // Gives the newest log entry, or an empty Request when nothing was sent, so that a missing
    // request fails a comparison instead of reading past an empty vector. An acknowledgement sent
    // by the host is logged too and would then be the newest entry.
    Request LastRequest() {
        std::vector<Request> const all = sim->Requests();
        return all.empty() ? Request{} : all.back();
    }
};
INSTANTIATE_TEST_SUITE_P(E2E, EscCommands, testing::Values(LinkKind::Serial, LinkKind::Tcp), LinkName);

// Builds the expected escaped form independently of the library. A backslash is doubled; control
// bytes and bytes from 0xA0 up become a backslash and the byte with its top bit flipped. So 41 02
// ff 5c becomes 41 5c 82 5c 7f 5c 5c.
Bytes Escaped(Bytes const &raw) {
    Bytes out;
    for (std::uint8_t b : raw) {
        // 0xDC has to go out plain: with its top bit flipped it would be 0x5C, and the pair would
        // read as a doubled backslash.
        if (b == 0x5C) {
            out.insert(out.end(), {0x5C, 0x5C});
        } else if (b < 0x20 || (b >= 0xA0 && b != 0xDC)) {
            out.insert(out.end(), {0x5C, static_cast<std::uint8_t>(b ^ 0x80)});
        } else {
            out.push_back(b);
        }
    }
    return out;
}

using Call = std::function<std::uint16_t(Product const &, QueltoHandle, Bytes &)>;

// A command whose data goes out as it is, with the whole 16-bit count.
Call Raw(decltype(&Quelto_ESC_B) Product::*f) {
    // The lambda copies the member pointer, not the function, so the same Call works with
    // whichever Product it is later given.
    return [f](Product const &q, QueltoHandle h, Bytes &d) {
        return (q.*f)(h, kAddr, d.data(), static_cast<std::uint32_t>(d.size()));
    };
}

struct Sent {
    char const *name;
    char letter;
    Call call;
    Bytes data;         // given to the call
    Bytes onWire;       // the request's data bytes
    // Zero only makes the raw limit test skip the row. The rows 0, 9 and T write do carry data,
    // but their limit counts escaped bytes and has a test of its own.
    std::size_t limit;  // the most data bytes accepted (0: no data)
};

std::vector<Sent> SentCases() {
    Bytes const sample = Hex("4102ff5c");
    Bytes const value = Hex("31");
    Bytes block14(14);
    // M takes a pointer and no count, so its row must supply the full 14 bytes. The values 0x80 to
    // 0x8D also show that high bytes go out unescaped.
    for (std::size_t i = 0; i < 14; ++i) block14[i] = static_cast<std::uint8_t>(0x80 + i);
    auto none = [](decltype(&Quelto_ESC_A) Product::*f) {
        return Call([f](Product const &q, QueltoHandle h, Bytes &) { return (q.*f)(h, kAddr); });
    };
    auto byValue = [](decltype(&Quelto_ESC_K) Product::*f) {
        // Reads d[0] unconditionally, so a row built with this needs at least one data byte.
        return Call([f](Product const &q, QueltoHandle h, Bytes &d) { return (q.*f)(h, kAddr, d[0]); });
    };
    return {
        {"0", '0', Raw(&Product::Quelto_ESC_0), sample, Escaped(sample), 0},
        {"5", '5', byValue(&Product::Quelto_ESC_5), value, value, 0},
        {"A", 'A', none(&Product::Quelto_ESC_A), {}, {}, 0},
        {"B", 'B', Raw(&Product::Quelto_ESC_B), sample, sample, 249},
        {"C", 'C', Raw(&Product::Quelto_ESC_C), sample, sample, 249},
        {"E", 'E', Raw(&Product::Quelto_ESC_E), sample, sample, 250},
        {"H", 'H', none(&Product::Quelto_ESC_H), {}, {}, 0},
        {"K", 'K', byValue(&Product::Quelto_ESC_K), value, value, 0},
        {"M", 'M', [](Product const &q, QueltoHandle h, Bytes &d) { return q.Quelto_ESC_M(h, kAddr, d.data()); },
         block14, block14, 0},
        {"N", 'N', byValue(&Product::Quelto_ESC_N), value, value, 0},
        {"O", 'O', Raw(&Product::Quelto_ESC_O), sample, sample, 250},
        {"P", 'P', Raw(&Product::Quelto_ESC_P), sample, sample, 8},
        {"V", 'V', Raw(&Product::Quelto_ESC_V), sample, sample, 249},
        {"X", 'X', Raw(&Product::Quelto_ESC_X), sample, sample, 250},
        {"L", 'L', Raw(&Product::Quelto_ESC_L), sample, sample, 250},
        {"U", 'U', Raw(&Product::Quelto_ESC_U), sample, sample, 250},
        {"T write", 'T',
         [](Product const &q, QueltoHandle h, Bytes &d) {
             // The last argument 1 selects writing; the read test passes 0.
             return q.Quelto_ESC_T(h, kAddr, d.data(), static_cast<std::uint32_t>(d.size()), 1);
         },
         sample, Escaped(sample), 0},
        {"J", 'J',
         [](Product const &q, QueltoHandle h, Bytes &d) {
             // The length is both input and output: it goes in as the count to send and comes back
             // as the count received. One byte is enough for the longest data tried here, 251
             // bytes.
             std::uint8_t length = static_cast<std::uint8_t>(d.size());
             Bytes area = d;
             // The reply lands in the same area as the outgoing data, so a copy is enlarged to
             // hold more than the few bytes sent.
             area.resize(256);
             return q.Quelto_ESC_J(h, kAddr, area.data(), &length);
         },
         sample, sample, 250},
        {"9", '9',
         [](Product const &q, QueltoHandle h, Bytes &d) {
             std::uint8_t length = static_cast<std::uint8_t>(d.size());
             Bytes area = d;
             area.resize(256);
             return q.Quelto_ESC_9(h, kAddr, area.data(), &length);
         },
         sample, Escaped(sample), 0},
    };
}

TEST_P(EscCommands, EachSendsItsLetterAndData) {
    for (Sent const &c : SentCases()) {
        sim->Clear();
        // The calls take a mutable buffer, so each works on a copy and the table's data stays as
        // expected.
        Bytes data = c.data;
        c.call(q, h, data);
        Request const r = LastRequest();
        EXPECT_EQ(r.kind, "esc") << c.name;
        EXPECT_EQ(r.cmd, std::string(1, c.letter)) << c.name;
        EXPECT_EQ(r.addr, static_cast<int>(kAddr)) << c.name;
        EXPECT_EQ(r.data, c.onWire) << c.name;
    }
}

TEST_P(EscCommands, RawDataLimitsAreExact) {
    for (Sent const &c : SentCases()) {
        if (c.limit == 0) continue;
        sim->Clear();
        // One byte over must be refused with nothing on the line, and exactly the limit must
        // arrive whole. For P that means 9 bytes refused and 8 sent.
        Bytes over(c.limit + 1, 0x41);
        EXPECT_EQ(c.call(q, h, over), QUELTO_DATA_TOO_LONG) << c.name;
        EXPECT_EQ(sim->Rx(), Bytes{}) << c.name << ": nothing is sent";
        Bytes most(c.limit, 0x41);
        c.call(q, h, most);
        Request const last = LastRequest();
        EXPECT_EQ(last.data, most) << c.name << " " << last.kind << " " << last.cmd << " " << sim->Rx().size();
    }
    // The whole 16-bit count is compared, not its low byte.
    Bytes data(300, 0x41);
    // 260 has the low byte 4, which would pass the limit of 249 if only that byte were compared.
    EXPECT_EQ(q.Quelto_ESC_B(h, kAddr, data.data(), 256 + 4), QUELTO_DATA_TOO_LONG);
}

TEST_P(EscCommands, EscapedDataLimitIsOnTheEscapedForm) {
    Bytes zeros(125, 0x00);  // 250 bytes once escaped
    sim->Clear();
    EXPECT_EQ(q.Quelto_ESC_0(h, kAddr, zeros.data(), 125), QUELTO_DATA_TOO_LONG);
    EXPECT_EQ(q.Quelto_ESC_T(h, kAddr, zeros.data(), 125, 1), QUELTO_DATA_TOO_LONG);
    std::uint8_t length = 125;
    Bytes area(256, 0x00);
    EXPECT_EQ(q.Quelto_ESC_9(h, kAddr, area.data(), &length), QUELTO_DATA_TOO_LONG);
    // A refusal before sending leaves the length alone, unlike a failed exchange, which sets it to
    // 0.
    EXPECT_EQ(length, 125);
    EXPECT_EQ(sim->Rx(), Bytes{});
    // 124 zeros escape to 248 bytes and pass, where 125 came to 250 and did not.
    EXPECT_EQ(q.Quelto_ESC_0(h, kAddr, zeros.data(), 124), QUELTO_ACKNOWLEDGED);
    EXPECT_EQ(LastRequest().data.size(), 248u);
}

struct Rule {
    // Used as a printf format: %c becomes the command's letter, so "flag %c 0" for B is "flag B
    // 0". An action without %c simply ignores the letter.
    char const *reply;  // simulator action for the command's letter
    std::uint16_t result;
};

TEST_P(EscCommands, AckNakAndFlagRules) {
    struct Family {
        std::vector<char const *> names;
        std::vector<Rule> rules;
    };
    // Commands in one family read replies alike. The same flag reply can mean different things
    // across families: flag 0 gives 6 for B, 4 for P and 0x82 for A. Command 5 even takes a flag
    // reply that carries another letter.
    std::vector<Family> const families = {
        {{"0", "A", "H", "N"}, {{"ack", 4}, {"nak", 5}, {"eot", 0x82}, {"flag %c 0", 0x82}, {"silence", 0x82}}},
        {{"B", "C", "E", "K", "M", "O", "V", "X"},
         {{"flag %c 0", 6}, {"flag %c 1", 7}, {"flag %c 2", 0x82}, {"ack", 0x82}, {"escframe %c 0000", 0x82}}},
        // T takes any frame with its echo; only a seven-byte one is a flag reply.
        {{"T write"},
         {{"flag %c 0", 6}, {"flag %c 1", 7}, {"flag %c 5", 0x80}, {"ack", 0x82}, {"escframe %c 0000", 0x80}}},
        {{"5"},
         {{"ack", 1}, {"nak", 1}, {"flag %c 0", 6}, {"flag B 1", 7}, {"escframe Q 00", 1}, {"escframe %c 0000", 0x80}}},
        {{"P"}, {{"ack", 4}, {"nak", 5}, {"flag %c 0", 4}, {"flag %c 1", 5}, {"escframe %c 0000", 0x82}}},
        {{"L"}, {{"ack", 4}, {"nak", 5}, {"eot", 0x82}}},
        {{"U"}, {{"ack", 4}, {"eot", 4}, {"nak", 5}, {"flag %c 0", 0x82}}},
    };
    std::vector<Sent> const cases = SentCases();
    for (Family const &family : families) {
        for (char const *name : family.names) {
            Sent const *c = nullptr;
            for (Sent const &s : cases) {
                if (std::string(s.name) == name) c = &s;
            }
            // Family names must match SentCases names exactly, hence "T write" rather than "T"; a
            // misspelt one stops the test here.
            ASSERT_NE(c, nullptr);
            for (Rule const &rule : family.rules) {
                char action[64];
                std::snprintf(action, sizeof action, rule.reply, c->letter);
                sim->Cmd("reply 1 esc:" + std::string(1, c->letter) + " " + action);
                Bytes data = c->data;
                EXPECT_EQ(c->call(q, h, data), rule.result) << name << " answered " << action;
            }
        }
    }
}

TEST_P(EscCommands, ATerminalStatusFrameToPIsAcknowledged) {
    Bytes data = Hex("41");
    sim->Cmd("reply 1 esc:P flag P 1");
    sim->Clear();
    EXPECT_EQ(q.Quelto_ESC_P(h, kAddr, data.data(), 1), QUELTO_REFUSED);
    std::vector<Request> requests = sim->Requests();
    // The log holds the command and then the host's acknowledgement of the status frame.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].kind, "ack");
    sim->Cmd("reply 1 esc:P nak");
    sim->Clear();
    EXPECT_EQ(q.Quelto_ESC_P(h, kAddr, data.data(), 1), QUELTO_REFUSED);
    EXPECT_EQ(sim->Requests().size(), 1u);  // a lone NAK is not acknowledged
}

// Calls that return data, each with its area and the reply that feeds it.
struct Reading {
    char const *name;
    char letter;
    std::function<std::uint16_t(Product const &, QueltoHandle, std::uint8_t *, std::uint8_t *)> call;
    // The most data bytes the call may hand over; one more must be refused.
    std::size_t room;
};

std::vector<Reading> Readings() {
    auto read = [](decltype(&Quelto_ESC_D) Product::*f) {
        return [f](Product const &q, QueltoHandle h, std::uint8_t *area, std::uint8_t *length) {
            return (q.*f)(h, kAddr, area, length);
        };
    };
    return {{"D", 'D', read(&Product::Quelto_ESC_D), 255}, {"R", 'R', read(&Product::Quelto_ESC_R), 255},
            {"I", 'I', read(&Product::Quelto_ESC_I), 255}, {"G", 'G', read(&Product::Quelto_ESC_G), 12},
            {"9", '9', read(&Product::Quelto_ESC_9), 250}, {"J", 'J', read(&Product::Quelto_ESC_J), 255}};
}

TEST_P(EscCommands, ReplyDataIsHandedOver) {
    struct Case {
        char const *name;
        char const *reply;
        std::uint16_t result;
        char const *data;
    };
    // A "-" stands where no data is expected. J's first reply byte is a status: 00 gives 6 and 02
    // gives 8, both with the remaining bytes as data, while 01 gives 7 and must stand alone. G
    // takes 6 or 9 data bytes, but not 7.
    std::vector<Case> const cases = {
        {"D", "escframe D 412c42", 1, "412c42"},
        {"R", "escframe R 00ff", 1, "00ff"},
        {"I", "escframe I 41", 1, "41"},
        {"I", "escframe I 0141", 9, "-"},
        {"G", "escframe G 313233343536", 1, "313233343536"},
        {"G", "escframe G 313233343536373839", 1, "313233343536373839"},
        {"G", "escframe G 31323334353637", 0x80, "-"},  // 13 bytes: no length G knows
        {"9", "data 9 00ff5c", 1, "00ff5c"},
        {"9",
         "frame 5839"
         "5a4142",
         1, "4142"},                        // no ESC in position 1: one more byte skipped
        {"9", "frame 5839", 0x80, "-"},     // and then too short to hold that byte
        {"9", "escframe 9 5c", 0x80, "-"},  // does not decode
        {"J", "escframe J 004142", 6, "4142"},
        {"J", "escframe J 01", 7, "-"},
        {"J", "escframe J 0141", 0x80, "-"},
        {"J",
         "escframe J 02"
         "43",
         8, "43"},
    };
    std::vector<Reading> const readings = Readings();
    for (Case const &c : cases) {
        Reading const *r = nullptr;
        for (Reading const &x : readings) {
            if (std::string(x.name) == c.name) r = &x;
        }
        ASSERT_NE(r, nullptr);
        sim->Cmd(std::string("reply 1 esc:") + r->letter + " " + c.reply);
        std::uint8_t area[600];
        std::memset(area, 0xEE, sizeof area);
        // J and 9 also read this as the count to send, so zero makes them send no data.
        std::uint8_t length = 0;
        EXPECT_EQ(r->call(q, h, area, &length), c.result) << c.name << " " << c.reply;
        EXPECT_EQ(Bytes(area, area + length), Hex(c.data)) << c.name << " " << c.reply;
    }
}

TEST_P(EscCommands, ReplyDataPastTheAreaIsRefusedWhole) {
    for (Reading const &r : Readings()) {
        // The plain form decodes to itself; the J reply carries its status first.
        std::string const body = r.letter == 'J' ? "00" + ToHex(Bytes(r.room + 1, 'x')) : ToHex(Bytes(r.room + 1, 'x'));
        sim->Cmd(std::string("reply 1 esc:") + r.letter + " escframe " + r.letter + " " + body);
        // Larger than any room in the table, so a write past the permitted area still lands inside
        // this array, where the 0xEE fill reveals it.
        std::uint8_t area[600];
        std::memset(area, 0xEE, sizeof area);
        // Starts above zero so that the check below proves the call cleared it.
        std::uint8_t length = 5;
        EXPECT_EQ(r.call(q, h, area, &length), QUELTO_BAD_REPLY) << r.name;
        EXPECT_EQ(length, 0) << r.name;
        EXPECT_EQ(area[r.room], 0xEE) << r.name << ": written past the area";
    }
}

TEST_P(EscCommands, TReadsExactlyTheCountAskedFor) {
    std::uint8_t area[16];
    std::memset(area, 0xEE, sizeof area);
    sim->Cmd("reply 1 esc:T data T 414243");
    // Three bytes came where four were asked for, so the reply is refused and the area stays
    // untouched.
    EXPECT_EQ(q.Quelto_ESC_T(h, kAddr, area, 4, 0), QUELTO_BAD_REPLY);
    EXPECT_EQ(area[0], 0xEE);
    sim->Cmd("reply 1 esc:T data T 41420d5c");
    EXPECT_EQ(q.Quelto_ESC_T(h, kAddr, area, 4, 0), QUELTO_REPLY_RECEIVED);
    // The fifth byte still holds the fill, which shows that the read stopped at the count.
    EXPECT_EQ(Bytes(area, area + 5), Hex("41420d5cee"));
    EXPECT_EQ(LastRequest().data, Bytes{});  // a read carries no data
}

TEST_P(EscCommands, FailuresPassThroughAndClearTheLength) {
    for (Reading const &r : Readings()) {
        // Each of these calls waits out the reply time, which the fixture's delay setting keeps
        // short.
        sim->Cmd(std::string("reply 1 esc:") + r.letter + " silence");
        std::uint8_t area[256] = {};
        std::uint8_t length = 3;
        EXPECT_EQ(r.call(q, h, area, &length), QUELTO_NO_REPLY) << r.name;
        EXPECT_EQ(length, 0) << r.name;
    }
}

}  // namespace
}  // namespace e2e
