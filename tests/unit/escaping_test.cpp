#include <gtest/gtest.h>

#include <vector>

#include "include/quelto.h"
#include "protocol/command_table.h"
#include "protocol/request_frame.h"

using Bytes = std::vector<std::uint8_t>;

namespace {
Bytes Encode(Bytes const &in, std::uint32_t count) {
    Bytes out(2 * 256 + 16, 0xEE);
    int32_t const n = QueltoEncodeData(in.data(), count, out.data());
    EXPECT_GE(n, 0);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

struct Decoded {
    int32_t result;
    Bytes written;
};
Decoded Decode(Bytes const &in) {
    Bytes out(256 + 16, 0xEE);
    int32_t const n = QueltoDecodeData(in.data(), static_cast<uint32_t>(in.size()), out.data());
    Bytes written;
    // The first 0xEE marks the end of what was written, even when the result is -1. An input that
    // decodes to 0xEE would be cut short here, so the cases must avoid that value.
    for (std::size_t i = 0; i < out.size() && out[i] != 0xEE; ++i) written.push_back(out[i]);
    return {n, written};
}
}  // namespace

TEST(Escaping, WorkedExampleBothWays) {
    Bytes const raw{0x41, 0x5C, 0x0D, 0xE9, 0xDC, 0x7F, 0x80, 0xA0, 0x5C, 0x00, 0xFF};
    Bytes const escaped{0x41, 0x5C, 0x5C, 0x5C, 0x8D, 0x5C, 0x69, 0xDC, 0x7F,
                        0x80, 0x5C, 0x20, 0x5C, 0x5C, 0x5C, 0x80, 0x5C, 0x7F};
    EXPECT_EQ(Encode(raw, static_cast<uint32_t>(raw.size())), escaped);
    Bytes out(32);
    EXPECT_EQ(QueltoDecodeData(escaped.data(), 18, out.data()), 11);
    out.resize(11);
    EXPECT_EQ(out, raw);
}

// Bytes below 0x20 get a backslash and their high bit set; bytes from 0xA0 up get a backslash and
// their high bit cleared. 0xDC is the exception and goes out raw: cleared, it would be 0x5C, and
// the pair would read as an escaped backslash.
TEST(Escaping, SingleBytes) {
    struct C {
        std::uint8_t in;
        Bytes out;
    };
    for (C const &c : std::vector<C>{{0x5C, {0x5C, 0x5C}},
                                     {0xDC, {0xDC}},
                                     {0x9F, {0x9F}},
                                     {0xA0, {0x5C, 0x20}},
                                     {0x00, {0x5C, 0x80}},
                                     {0x1F, {0x5C, 0x9F}},
                                     {0x20, {0x20}},
                                     {0x7F, {0x7F}},
                                     {0x80, {0x80}},
                                     {0xFF, {0x5C, 0x7F}}}) {
        EXPECT_EQ(Encode({c.in}, 1), c.out) << int(c.in);
    }
}

TEST(Escaping, CountUsesItsLowEightBitsOnly) {
    Bytes const zeros(300, 0x00);
    EXPECT_EQ(Encode(zeros, 0).size(), 0u);
    // 256 has low bits 0 and encodes nothing; 257 below counts as 1, a single zero that becomes
    // two bytes.
    EXPECT_EQ(Encode(zeros, 256).size(), 0u);
    EXPECT_EQ(Encode(zeros, 255).size(), 510u);  // the most an encode writes
    EXPECT_EQ(Encode(zeros, 257).size(), 2u);
    Bytes out(4, 0xEE);
    EXPECT_EQ(QueltoDecodeData(zeros.data(), 256, out.data()), 0);
    EXPECT_EQ(out[0], 0xEE);
}

// After a backslash the decoder flips the high bit, as 0x41 becomes 0xC1, and 0x5C stands for
// itself. A second byte that no encode produces, such as 0x0D or 0xE9, gives -1, but the bytes
// decoded before it stay in the buffer.
TEST(Escaping, DecodeResults) {
    struct C {
        Bytes in;
        int32_t result;
        Bytes written;
    };
    std::vector<C> const cases = {
        {{0x41, 0x42, 0x5C}, -1, {0x41, 0x42}},  // lone backslash at the end
        {{0x5C, 0x0D}, -1, {}},
        {{0x5C, 0xE9}, -1, {}},
        {{0x5C, 0x41}, 1, {0xC1}},
        {{0x5C, 0x9F, 0x5C, 0x5C, 0x5C, 0x20}, 3, {0x1F, 0x5C, 0xA0}},
        {{0xDC, 0x0D}, 2, {0xDC, 0x0D}},               // raw bytes are taken as they are
        {{0x5C, 0x80, 0x5C, 0xA0, 0x41}, -1, {0x00}},  // nothing after the fault
    };
    for (C const &c : cases) {
        Decoded const d = Decode(c.in);
        EXPECT_EQ(d.result, c.result);
        EXPECT_EQ(d.written, c.written);
    }
}

TEST(Escaping, EveryByteValueRoundTripsAndEncodedBodiesAreClean) {
    Bytes all(256);
    for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    // An encode takes at most 255 bytes, so two overlapping runs, 0 to 254 and 1 to 255, cover all
    // values.
    for (std::size_t start : {std::size_t{0}, std::size_t{1}}) {
        Bytes const in(all.begin() + static_cast<std::ptrdiff_t>(start),
                       all.begin() + static_cast<std::ptrdiff_t>(start) + 255);
        Bytes const enc = Encode(in, 255);
        for (std::uint8_t b : enc) {
            EXPECT_TRUE(b >= 0x20 && (b < 0xA0 || b == 0xDC)) << int(b);
        }
        Bytes out(256);
        // Each run encodes to 382 bytes, of which the masked count passes 126. That cut falls
        // between whole pairs, so the decode must not report a fault.
        ASSERT_EQ(QueltoDecodeData(enc.data(), static_cast<uint32_t>(enc.size() & 0xFF), out.data()) >= 0, true);
    }
    // In pieces small enough for the one-byte count of the decoder.
    for (int first = 0; first < 256; first += 64) {
        Bytes const in(all.begin() + first, all.begin() + first + 64);
        // 64 bytes become at most 128, so the full encoded length fits the count.
        Bytes const enc = Encode(in, 64);
        Bytes out(256);
        ASSERT_EQ(QueltoDecodeData(enc.data(), static_cast<uint32_t>(enc.size()), out.data()), 64);
        out.resize(64);
        EXPECT_EQ(out, in);
    }
}

// The frame measures escaped data before it writes: what would pass the
// payload leaves the frame as it was (under the address sanitizer, a write
// past the frame's own room fails too).
TEST(Escaping, AFrameTakesEscapedDataOnlyWhenItFits) {
    struct C {
        char const *what;
        Bytes first;  // appended raw after ESC and the command
        Bytes data;
        bool taken;
    };
    std::vector<C> const cases = {
        {"248 plain bytes fill the payload", {}, Bytes(248, 0x41), true},
        {"249 plain bytes pass it", {}, Bytes(249, 0x41), false},
        {"124 zeros are 248 escaped", {}, Bytes(124, 0x00), true},
        {"125 zeros are 250 escaped", {}, Bytes(125, 0x00), false},
        {"255 zeros, 510 escaped", {}, Bytes(255, 0x00), false},
        {"255 backslashes behind a full frame", Bytes(250, 0x41), Bytes(255, 0x5C), false},
        {"one escaped byte behind 246", Bytes(246, 0x41), Bytes{0x5C}, true},
        {"one escaped byte behind 247", Bytes(247, 0x41), Bytes{0x5C}, false},
    };
    for (C const &c : cases) {
        quelto::RequestFrame frame('0');
        ASSERT_TRUE(frame.AppendRaw(c.first.data(), static_cast<uint32_t>(c.first.size()), 255)) << c.what;
        std::uint8_t const before = frame.Length();
        EXPECT_EQ(frame.AppendEscaped(c.data.data(), c.data.size()), c.taken) << c.what;
        if (!c.taken) {
            EXPECT_EQ(frame.Length(), before) << c.what;
            continue;
        }
        Bytes const wire(frame.Buffer().begin() + before, frame.Buffer().begin() + frame.Length());
        EXPECT_EQ(wire, Encode(c.data, static_cast<uint32_t>(c.data.size()))) << c.what;
        EXPECT_LE(frame.Length(), quelto::kMaxPayload) << c.what;
    }
}
