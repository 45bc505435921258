#include "protocol/request_frame.h"

#include <cstring>

#include "protocol/transaction.h"

namespace quelto {

RequestFrame::RequestFrame() { bytes_[0] = kEsc; }

RequestFrame::RequestFrame(std::uint8_t command) : command_(command), length_(2) {
    bytes_[0] = kEsc;
    bytes_[1] = command;
}

bool RequestFrame::AppendRaw(std::uint8_t const *data, std::uint32_t count, std::uint32_t limit) {
    if (count > limit || length_ + count > kMaxFrameLength) return false;
    if (count != 0) std::memcpy(bytes_ + length_, data, count);
    length_ = static_cast<std::uint16_t>(length_ + count);
    return true;
}

bool RequestFrame::Take(std::size_t written) {
    if (length_ + written > kMaxPayload) return false;
    length_ = static_cast<std::uint16_t>(length_ + written);
    return true;
}

StatusCode RequestFrame::Transact(LinkContext &c, std::uint32_t address) {
    return quelto::Transact(c, address, command_, bytes_, Length());
}

StatusCode RequestFrame::TransactFree(LinkContext &c, std::uint32_t address) {
    return TransactPrebuilt(c, address, bytes_, Length());
}

}  // namespace quelto
