// The part of a line's record that the protocol owns: the request under way
// and the reply being collected. It holds no OS type, so the recognizer and
// the reply view depend on nothing but this.
#pragma once

#include <cstdint>

namespace quelto {

struct ExchangeRecord {
    std::uint8_t lastCommand;  // command of the exchange under way; 0x80 debug frame; 0 after a modem command
    std::uint8_t replyStage;   // 0, 'Y' or 'Z' while such a request is out; the class once a reply completes
    std::uint16_t requestLength;
    std::uint8_t requestPrefix[2];
    std::uint16_t replyLength;
    std::uint8_t reply[512];
};

// Forgets the exchange under way: no request out, no reply collected, so
// that no later step is judged by it (after a modem command, say).
inline void ForgetExchange(ExchangeRecord &r) {
    r.lastCommand = 0;
    r.replyStage = 0;
    r.replyLength = 0;
}

}  // namespace quelto
