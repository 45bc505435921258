// The file transfer commands. The open transfer is the handle's last
// command: ESC Y and ESC Z leave it in place, so after an accepted ESC L they
// move download blocks and after an accepted ESC U they fetch upload blocks.
#include "commands/commands.h"
#include "commands/reply_data.h"
#include "protocol/command_table.h"
#include "protocol/reply_recognizer.h"
#include "protocol/reply_view.h"
#include "protocol/request_frame.h"

namespace quelto {
namespace {
constexpr std::uint32_t kNameLimit = 250;
constexpr std::size_t kUploadBlockRoom = 250;

StatusCode OpenTransfer(LinkContext &c, std::uint32_t address, char letter, std::uint8_t const *name,
                        std::uint32_t count) {
    RequestFrame frame(static_cast<std::uint8_t>(letter));
    if (!frame.AppendRaw(name, static_cast<std::uint16_t>(count), kNameLimit)) return kDataTooLong;
    StatusCode const r = frame.Transact(c, address);
    StatusCode result = AckNakStatus(c.exchange, r);
    // An upload may also be accepted with a lone EOT.
    if (letter == 'U' && r == kReplyReceived && ReplyView(c.exchange).IsLone(kEot)) result = kAcknowledged;
    if (result != kAcknowledged) c.exchange.lastCommand = 0;  // no transfer open
    return result;
}
}  // namespace

StatusCode EscL(LinkContext &c, std::uint32_t address, std::uint8_t const *name, std::uint32_t count) {
    return OpenTransfer(c, address, 'L', name, count);
}

StatusCode EscU(LinkContext &c, std::uint32_t address, std::uint8_t const *name, std::uint32_t count) {
    return OpenTransfer(c, address, 'U', name, count);
}

StatusCode EscY(LinkContext &c, std::uint32_t address, std::uint8_t *block, std::uint8_t *length) {
    RequestFrame frame('Y');
    if (c.exchange.lastCommand == 'L') {
        if (!frame.AppendEscaped(block, *length)) return kDataTooLong;
        return AckNakStatus(c.exchange, frame.Transact(c, address));
    }
    if (c.exchange.lastCommand != 'U') return kBadReply;
    StatusCode const r = frame.Transact(c, address);
    *length = 0;
    if (r != kReplyReceived) return r;
    ReplyView const reply(c.exchange);
    if (reply.Echo() == 'Z') return kEndOfUpload;
    return DeliverDecoded(reply.DataFrom(3), block, length, kUploadBlockRoom);
}

StatusCode EscZ(LinkContext &c, std::uint32_t address) {
    if (c.exchange.lastCommand != 'L') return kBadReply;
    RequestFrame frame('Z');
    return AckNakStatus(c.exchange, frame.Transact(c, address));
}

}  // namespace quelto
