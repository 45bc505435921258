// The file transfer commands. The open transfer is the handle's last
// command: ESC Y and ESC Z leave it in place, so after an accepted ESC L they
// move download blocks and after an accepted ESC U they fetch upload blocks.
#include "commands/esc_request.h"
#include "commands/reply_data.h"
#include "include/quelto.h"
#include "protocol/command_table.h"
#include "protocol/reply_recognizer.h"
#include "protocol/status.h"

namespace quelto {
namespace {
constexpr std::uint32_t kNameLimit = 250;
constexpr std::size_t kUploadBlockRoom = 250;

std::uint16_t OpenTransfer(LinkContext &c, std::uint32_t address, char letter, std::uint8_t const *name,
                           std::uint32_t count) {
    EscRequest request(letter);
    if (!request.AddRaw(name, static_cast<std::uint16_t>(count), kNameLimit)) return kDataTooLong;
    std::uint8_t const r = request.Transact(c, address);
    std::uint8_t result = AckNakStatus(c, r);
    // An upload may also be accepted with a lone EOT.
    if (letter == 'U' && r == kReplyReceived && c.replyLength == 1 && c.reply[0] == kEot) result = kAcknowledged;
    if (result != kAcknowledged) c.lastCommand = 0;  // no transfer open
    return result;
}
}  // namespace
}  // namespace quelto

using namespace quelto;

extern "C" {

uint16_t QUELTO_CALL Quelto_ESC_L(QueltoHandle handle, uint32_t address, uint8_t const *data, uint32_t count) {
    return OpenTransfer(*Context(handle), address, 'L', data, count);
}

uint16_t QUELTO_CALL Quelto_ESC_U(QueltoHandle handle, uint32_t address, uint8_t const *data, uint32_t count) {
    return OpenTransfer(*Context(handle), address, 'U', data, count);
}

uint16_t QUELTO_CALL Quelto_ESC_Y(QueltoHandle handle, uint32_t address, uint8_t *block, uint8_t *length) {
    LinkContext &c = *Context(handle);
    EscRequest request('Y');
    if (c.lastCommand == 'L') {
        if (!request.AddEscaped(block, *length)) return kDataTooLong;
        return AckNakStatus(c, request.Transact(c, address));
    }
    if (c.lastCommand != 'U') return kBadReply;
    std::uint8_t const r = request.Transact(c, address);
    *length = 0;
    if (r != kReplyReceived) return r;
    if (c.reply[2] == 'Z') return kEndOfUpload;
    return DeliverDecoded(ReplyData(c, 3), block, length, kUploadBlockRoom);
}

uint16_t QUELTO_CALL Quelto_ESC_Z(QueltoHandle handle, uint32_t address) {
    LinkContext &c = *Context(handle);
    if (c.lastCommand != 'L') return kBadReply;
    EscRequest request('Z');
    return AckNakStatus(c, request.Transact(c, address));
}

}  // extern "C"
