#include "protocol/request_frame.h"

#include <cstring>

#include "protocol/escaping.h"
#include "protocol/transaction.h"

namespace quelto {

RequestFrame::RequestFrame() { bytes_[0] = kEsc; }

RequestFrame::RequestFrame(std::uint8_t command) : command_(command), length_(2) {
    bytes_[0] = kEsc;
    bytes_[1] = command;
}

bool RequestFrame::AppendRaw(std::uint8_t const *data, std::uint32_t count, std::uint32_t limit) {
    if (count > limit || length_ + count > kMaxFrameLength) return false;
    // With count 0, data may be null, so memcpy is skipped.
    if (count != 0) std::memcpy(bytes_ + length_, data, count);
    length_ = static_cast<std::uint16_t>(length_ + count);
    return true;
}

bool RequestFrame::AppendEscaped(std::uint8_t const *data, std::size_t count) {
    std::span<std::uint8_t const> const input{data, count};
    std::size_t const escaped = EncodedLength(input);
    if (length_ + escaped > kMaxPayload) return false;
    length_ = static_cast<std::uint16_t>(length_ + EncodeBytes(input, bytes_ + length_));
    return true;
}

StatusCode RequestFrame::Transact(LinkContext &c, std::uint32_t address) {
    return quelto::Transact(c, address, command_, bytes_, Length());
}

StatusCode RequestFrame::TransactFree(LinkContext &c, std::uint32_t address) {
    return TransactPrebuilt(c, address, bytes_, Length());
}

}  // namespace quelto
