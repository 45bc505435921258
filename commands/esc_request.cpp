/*
 * Builds one escape request in a fixed work area and hands it to the exchange. The constructor
 * writes ESC and the letter, the two Add methods append behind them and move length_ forward, and
 * Transact sends what has gathered. A refused Add leaves length_ alone, so the request stays as it
 * was.
 */
#include "commands/esc_request.h"

#include <cstring>

#include "commands/escaping.h"
#include "protocol/command_table.h"

namespace quelto {

EscRequest::EscRequest(char letter) : letter_(static_cast<std::uint8_t>(letter)), length_(2) {
    frame_[0] = kEsc;
    frame_[1] = letter_;
}

bool EscRequest::AddRaw(std::uint8_t const *data, std::uint32_t count, std::uint32_t limit) {
    if (count > limit || length_ + count > kMaxFrameLength) return false;
    if (count != 0) std::memcpy(frame_ + length_, data, count);
    length_ = static_cast<std::uint16_t>(length_ + count);
    return true;
}

bool EscRequest::AddEscaped(std::uint8_t const *data, std::uint8_t count) {
    std::size_t const n = EncodeBytes({data, count}, frame_ + length_);
    // Tested after encoding, since the escaped size is known only then; bytes already written past
    // length_ are simply not counted.
    if (length_ + n > kMaxPayload) return false;
    length_ = static_cast<std::uint16_t>(length_ + n);
    return true;
}

std::uint8_t EscRequest::Transact(LinkContext &c, std::uint32_t address) {
    return quelto::Transact(c, address, letter_, frame_, static_cast<std::uint8_t>(length_));
}

}  // namespace quelto
