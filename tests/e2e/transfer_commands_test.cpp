// File transfer by hand: ESC L, U, Y and Z, and the transfer mode that the
// handle's last command keeps.
#include <cstring>

#include "tests/e2e/line.h"

namespace e2e {
namespace {

class TransferCommands : public LineTest {
protected:
    void SetUp() override {
        LineTest::SetUp();
        Open();
        q.Quelto_Delay(h, 300);
    }
    // Declaring this overload hides the base class's Open, which SetUp calls without a letter; the
    // using-declaration below brings it back.
    std::uint16_t Open(char letter, std::string const &name) {
        auto const *bytes = reinterpret_cast<std::uint8_t const *>(name.data());
        auto const n = static_cast<std::uint32_t>(name.size());
        return letter == 'L' ? q.Quelto_ESC_L(h, kAddr, bytes, n) : q.Quelto_ESC_U(h, kAddr, bytes, n);
    }
    using LineTest::Open;
    // ESC Y serves both directions through the same arguments: a download sends the first length
    // bytes of block, an upload writes its data there and sets length. Growing to 256 keeps the
    // bytes already present and gives a reply room.
    std::uint16_t Y(Bytes &block, std::uint8_t &length) {
        block.resize(256);
        return q.Quelto_ESC_Y(h, kAddr, block.data(), &length);
    }
    // The length is taken before Y resizes the block, or it would no longer be the caller's count.
    // The block is passed by value so that the resizing stays local.
    std::uint16_t SendBlock(Bytes block) {
        std::uint8_t length = static_cast<std::uint8_t>(block.size());
        return Y(block, length);
    }
};
INSTANTIATE_TEST_SUITE_P(E2E, TransferCommands, testing::Values(LinkKind::Serial, LinkKind::Tcp), LinkName);

std::string NameHex(std::string const &name) { return ToHex(Bytes(name.begin(), name.end())); }

TEST_P(TransferCommands, YAndZNeedTheirTransferOpen) {
    Bytes block{0x41};
    std::uint8_t length = 1;
    EXPECT_EQ(q.Quelto_ESC_A(h, kAddr), QUELTO_ACKNOWLEDGED);
    // Clearing after a successful command leaves the simulator's record empty, so the empty Rx
    // below proves that the rejected calls sent nothing at all.
    sim->Clear();
    EXPECT_EQ(Y(block, length), QUELTO_BAD_REPLY);
    EXPECT_EQ(q.Quelto_ESC_Z(h, kAddr), QUELTO_BAD_REPLY);
    EXPECT_EQ(sim->Rx(), Bytes{});
    // Refused: no transfer is open.
    sim->Cmd("fault 1 refuse-open");
    EXPECT_EQ(Open('L', "F1"), QUELTO_REFUSED);
    sim->Clear();
    EXPECT_EQ(SendBlock({0x41}), QUELTO_BAD_REPLY);
    EXPECT_EQ(sim->Rx(), Bytes{});
    // Z belongs to a download only.
    sim->Cmd("putfile 1 " + NameHex("UP") + " 4142");
    EXPECT_EQ(Open('U', "UP"), QUELTO_ACKNOWLEDGED);
    sim->Clear();
    EXPECT_EQ(q.Quelto_ESC_Z(h, kAddr), QUELTO_BAD_REPLY);
    EXPECT_EQ(sim->Rx(), Bytes{});
}

TEST_P(TransferCommands, ADownloadBlockByBlock) {
    ASSERT_EQ(Open('L', "PRICES"), QUELTO_ACKNOWLEDGED);
    q.Quelto_ACK(h, kAddr);
    // 124 bytes that all need escaping fill a frame; 125 do not fit.
    EXPECT_EQ(SendBlock(Bytes(125, 0xFF)), QUELTO_DATA_TOO_LONG);
    // Each 0xFF takes two bytes once escaped, so this block grows to 248. The oversized block
    // before it left the mode open, or this one would be rejected too.
    EXPECT_EQ(SendBlock(Bytes(124, 0xFF)), QUELTO_ACKNOWLEDGED);
    sim->Cmd("fault 1 refuse-block 2");
    EXPECT_EQ(SendBlock(Hex("000d5c")), QUELTO_REFUSED);  // the mode stays open: send it again
    EXPECT_EQ(SendBlock(Hex("000d5c")), QUELTO_ACKNOWLEDGED);
    // ESC L over its limit changes nothing.
    Bytes longName(251, 'N');
    EXPECT_EQ(q.Quelto_ESC_L(h, kAddr, longName.data(), 251), QUELTO_DATA_TOO_LONG);
    EXPECT_EQ(q.Quelto_ESC_Z(h, kAddr), QUELTO_ACKNOWLEDGED);
    // 248 hex digits are the 124 bytes of 0xFF, followed by three more, 127 in all. Neither the
    // oversized block nor the refused copy of 000d5c may show up in the file.
    Bytes expected = Hex(std::string(248, 'f') + "000d5c");
    EXPECT_EQ(Hex(sim->Cmd("getfile 1 " + NameHex("PRICES"))), expected);
    // After ESC Z the handle is still in download mode.
    sim->Clear();
    SendBlock({0x41});
    std::vector<Request> const sent = sim->Requests();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().cmd, "Y");
    EXPECT_EQ(sent.back().data, Hex("41"));
}

TEST_P(TransferCommands, AnUploadBlockByBlock) {
    Bytes file(300);
    // Since 7 is odd, the first 256 products run through every byte value once, so the upload also
    // covers the values that need escaping.
    for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i * 7);
    sim->Cmd("putfile 1 " + NameHex("LOG") + " " + ToHex(file));
    sim->Cmd("upload 1 accept=eot blocksize=200");
    ASSERT_EQ(Open('U', "LOG"), QUELTO_ACKNOWLEDGED);  // a lone EOT accepts too
    q.Quelto_ACK(h, kAddr);
    Bytes received;
    Bytes block;
    std::uint8_t length = 0;
    std::uint16_t r;
    // The 300 bytes exceed the block size of 200, so the loop has to run more than once. Only
    // length bytes of the 256 in block are data, and the ACK between blocks leaves the upload mode
    // open.
    while ((r = Y(block, length)) == QUELTO_REPLY_RECEIVED) {
        received.insert(received.end(), block.begin(), block.begin() + length);
        q.Quelto_ACK(h, kAddr);
    }
    EXPECT_EQ(r, QUELTO_END_OF_UPLOAD);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(received, file);
}

TEST_P(TransferCommands, UploadBlocksAreDecodedAndBoundedByTheirArea) {
    sim->Cmd("putfile 1 " + NameHex("X") + " 41");
    ASSERT_EQ(Open('U', "X"), QUELTO_ACKNOWLEDGED);
    Bytes block;
    std::uint8_t length = 0;
    sim->Cmd("reply 1 esc:Y escframe Y 415c8d");
    // 5c marks an escaped byte and 8d stands for 0d, so three bytes on the line decode to two.
    EXPECT_EQ(Y(block, length), QUELTO_REPLY_RECEIVED);
    EXPECT_EQ(Bytes(block.begin(), block.begin() + length), Hex("410d"));
    sim->Cmd("reply 1 esc:Y escframe Y " + ToHex(Bytes(251, 'b')));  // decodes past the 250 of the area
    block.assign(300, 0xEE);
    length = 9;
    // Called directly because Y would resize the block to 256. Byte 250 is the first past the area
    // and must keep its 0xEE filler; length starts at 9 so that the 0 shows the call wrote it.
    EXPECT_EQ(q.Quelto_ESC_Y(h, kAddr, block.data(), &length), QUELTO_BAD_REPLY);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(block[250], 0xEE);
    // A marker with no byte after it cannot be decoded.
    sim->Cmd("reply 1 esc:Y escframe Y 5c");
    EXPECT_EQ(Y(block, length), QUELTO_BAD_REPLY);
    // Still in upload mode: an end frame ends it.
    sim->Cmd("reply 1 esc:Y escframe Z -");
    EXPECT_EQ(Y(block, length), QUELTO_END_OF_UPLOAD);
}

TEST_P(TransferCommands, AnyOtherCommandEndsTheMode) {
    ASSERT_EQ(Open('L', "F"), QUELTO_ACKNOWLEDGED);
    std::uint8_t data[256];
    std::uint8_t length = 0;
    // The poll ends the download mode even though the terminal has nothing to send; the block that
    // follows is rejected without a byte on the line.
    EXPECT_EQ(q.Quelto_POLL(h, kAddr, data, &length), QUELTO_NOTHING_TO_SEND);
    sim->Clear();
    EXPECT_EQ(SendBlock({0x41}), QUELTO_BAD_REPLY);
    EXPECT_EQ(sim->Rx(), Bytes{});
}

}  // namespace
}  // namespace e2e
