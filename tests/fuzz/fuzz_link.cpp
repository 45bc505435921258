/*
 * Replaces a real serial or TCP line with a copied transport table whose functions serve the bytes
 * given to Feed. Those functions capture nothing, so they find their link through the context's
 * testTransportState. Reads hand out the held byte first, then the fed bytes piece by piece, then
 * time out.
 */
#include "tests/fuzz/fuzz_link.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fuzz {

using namespace quelto;

FuzzLink::FuzzLink(LinkContext &c, bool tcp) : c_(c), transport_(tcp ? kTcpTransport : kSerialTransport) {
    transport_.connect = [](LinkContext &l) -> std::uint16_t {
        l.connected = 1;
        return 1;
    };
    transport_.close = [](LinkContext &) {};
    transport_.usable = [](LinkContext const &) { return true; };
    // The fed bytes stay, because they stand for replies still to come; only a byte given back is
    // dropped.
    transport_.clearInput = [](LinkContext &l) { Of(l).held_ = -1; };
    transport_.writeAll = [](LinkContext &, std::uint8_t const *, std::uint32_t count, std::optional<std::uint32_t>) {
        return static_cast<std::int32_t>(count);
    };
    transport_.outputDrained = [](LinkContext &, std::uint32_t) { return true; };
    transport_.readUntil = Read;
    transport_.inputQueued = [](LinkContext &l) {
        return static_cast<std::uint32_t>(Of(l).bytes_.size() + (Of(l).held_ >= 0 ? 1u : 0u));
    };
    transport_.unread = [](LinkContext &l, std::uint8_t byte) { Of(l).held_ = byte; };
    SetTestTransport(c, &transport_, this);
    c.connected = 1;
}

FuzzLink::~FuzzLink() { SetTestTransport(c_, nullptr, nullptr); }

// Keeps views, not copies, so both buffers must outlive the reads. A held byte survives a new
// feed.
void FuzzLink::Feed(std::span<std::uint8_t const> bytes, std::span<std::uint8_t const> cuts) {
    bytes_ = bytes;
    cuts_ = cuts;
    cut_ = 0;
}

FuzzLink &FuzzLink::Of(LinkContext const &c) { return *static_cast<FuzzLink *>(c.testTransportState); }

std::int32_t FuzzLink::Read(LinkContext &c, std::uint8_t *buffer, std::uint32_t room, TickTimer &) {
    FuzzLink &self = Of(c);
    if (room > 0 && self.held_ >= 0) {
        buffer[0] = static_cast<std::uint8_t>(self.held_);
        self.held_ = -1;
        return 1;
    }
    if (self.bytes_.empty()) return kReadTimedOut;
    // The cuts repeat in a circle, and one is added so that a cut of 0 still moves a byte: cuts 2,
    // 0 ask for pieces of 3, 1, 3, 1 bytes.
    std::size_t n = self.cuts_.empty() ? self.bytes_.size() : self.cuts_[self.cut_++ % self.cuts_.size()] + 1u;
    if (n > self.bytes_.size()) n = self.bytes_.size();
    if (n > room) n = room;
    std::memcpy(buffer, self.bytes_.data(), n);
    self.bytes_ = self.bytes_.subspan(n);
    return static_cast<std::int32_t>(n);
}

void Require(bool holds, char const *what) {
    if (holds) return;
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

}  // namespace fuzz
