#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "protocol/command_table.h"

using namespace quelto;

namespace {
struct Expected {
    std::uint8_t form;
    std::uint8_t replyClass;
};

// A code missing from this map must be 0 in both halves of the table. The printable codes listed
// share the form 0x1B, while 0x02 and 0x07 are their own form.
std::map<int, Expected> const kExpected = {
    {0x02, {0x02, 0x01}}, {0x07, {0x07, 0x02}}, {'0', {0x1B, 0x03}}, {'5', {0x1B, 0x80}}, {'9', {0x1B, 0x83}},
    {'A', {0x1B, 0x03}},  {'B', {0x1B, 0x81}},  {'C', {0x1B, 0x81}}, {'D', {0x1B, 0x83}}, {'E', {0x1B, 0x81}},
    {'F', {0x1B, 0x03}},  {'G', {0x1B, 0x83}},  {'H', {0x1B, 0x03}}, {'I', {0x1B, 0x84}}, {'J', {0x1B, 0x82}},
    {'K', {0x1B, 0x81}},  {'L', {0x1B, 0x93}},  {'M', {0x1B, 0x81}}, {'N', {0x1B, 0x03}}, {'O', {0x1B, 0x81}},
    {'P', {0x1B, 0x92}},  {'R', {0x1B, 0x83}},  {'T', {0x1B, 0x91}}, {'U', {0x1B, 0x94}}, {'V', {0x1B, 0x81}},
    {'X', {0x1B, 0x81}},  {'Y', {0x1B, 0x95}},  {'Z', {0x1B, 0x95}},
};
}  // namespace

TEST(CommandClassTable, HoldsExactlyTheFixedContents) {
    std::span<std::uint8_t const, 256> const table = CommandClassTable();
    for (int c = 0; c < 128; ++c) {
        auto const it = kExpected.find(c);
        Expected const e = it == kExpected.end() ? Expected{0, 0} : it->second;
        EXPECT_EQ(table[c], e.form) << "form of " << c;
        EXPECT_EQ(table[128 + c], e.replyClass) << "class of " << c;
        EXPECT_EQ(RequestForm(static_cast<std::uint8_t>(c)), e.form);
        EXPECT_EQ(ReplyClass(static_cast<std::uint8_t>(c)), e.replyClass);
    }
    for (char const none : {'Q', 'S', 'W'}) {
        EXPECT_EQ(RequestForm(static_cast<std::uint8_t>(none)), 0);
    }
}

TEST(AddressByte, IsAddressPlus128Modulo256) {
    EXPECT_EQ(AddressByte(0), 0x80);
    EXPECT_EQ(AddressByte(1), 0x81);
    EXPECT_EQ(AddressByte(127), 0xFF);
    EXPECT_EQ(AddressByte(128), 0x00);
    EXPECT_EQ(AddressByte(0x1FF), 0x7F);  // only the low bits count
}

struct SumCase {
    std::vector<std::uint8_t> bytes;
    std::uint8_t seed;
    std::uint8_t sum;
    std::uint8_t c1, c2;
};

// The sum adds the bytes, their count and the seed modulo 256. For 61 62 63 hex the bytes give
// 0x126, and count 3 with seed 0 makes it 0x29. Each half of the sum is then added to 0x40: 2
// gives 'B' (0x42), 9 gives 'I' (0x49).
TEST(FrameSum, WorkedExamples) {
    std::vector<SumCase> const cases = {
        {{0x61, 0x62, 0x63}, 0x00, 0x29, 'B', 'I'},
        {{0x1B, 0x41}, 0x81, 0xDF, 0x4D, 0x4F},
        {{0x1B, 0x4B, 0x31}, 0x81, 0x1B, 0x41, 0x4B},
        {{0x1B, 0x42, 0x00}, 0x00, 0x60, 0x46, 0x40},
        {{0x80}, 0x80, 0x01, 0x40, 0x41},
        {{}, 0x37, 0x37, 0x43, 0x47},  // empty body: the seed
    };
    for (SumCase const &t : cases) {
        std::vector<std::uint8_t> frame = t.bytes;
        // Room behind the body for the two checksum characters and the seed, which AppendChecksum
        // writes there.
        frame.resize(t.bytes.size() + 3, 0xEE);
        auto const n = static_cast<std::uint8_t>(t.bytes.size());
        EXPECT_EQ(FrameSum(frame.data(), n, t.seed), t.sum);
        AppendChecksum(frame.data(), n, t.seed);
        EXPECT_EQ(frame[n], t.c1);
        EXPECT_EQ(frame[n + 1], t.c2);
        EXPECT_EQ(frame[n + 2], t.seed);
        EXPECT_TRUE(VerifyChecksum(frame.data(), n, t.seed));
        frame[n + 1] ^= 1;
        EXPECT_FALSE(VerifyChecksum(frame.data(), n, t.seed));
    }
}

TEST(FrameSum, CountOf256IsTakenAsZero) {
    std::vector<std::uint8_t> bytes(300, 0x11);
    EXPECT_EQ(FrameSum(bytes.data(), static_cast<std::uint8_t>(256), 0x05), 0x05);
}

TEST(FrameSum, WholeBodyFormCoversBytesPast255) {
    std::vector<std::uint8_t> body(300, 0x01);
    // 300 bytes of 1 plus the count 300 taken modulo 256 (44).
    EXPECT_EQ(BodySum(body, 0), static_cast<std::uint8_t>(300 + 44));
    body[299] = 0x02;
    EXPECT_EQ(BodySum(body, 0), static_cast<std::uint8_t>(301 + 44));
}
