// A link for the fuzz targets: whatever the input holds arrives as the reply
// to every request, in pieces of the sizes the input chooses, and then the
// line goes quiet. Time runs on the virtual clock, so waits cost nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "link/transport.h"
#include "records/link_context.h"

namespace fuzz {

class FuzzLink {
public:
    FuzzLink(quelto::LinkContext &c, bool tcp);
    ~FuzzLink();
    FuzzLink(FuzzLink const &) = delete;
    FuzzLink &operator=(FuzzLink const &) = delete;

    // The bytes the peer sends from now on; pieces cut by the sizes in cuts.
    void Feed(std::span<std::uint8_t const> bytes, std::span<std::uint8_t const> cuts);

private:
    static std::int32_t Read(quelto::LinkContext &c, std::uint8_t *buffer, std::uint32_t room, quelto::TickTimer &);
    static FuzzLink &Of(quelto::LinkContext const &c);
    quelto::LinkContext &c_;
    quelto::Transport transport_;
    std::span<std::uint8_t const> bytes_;
    std::span<std::uint8_t const> cuts_;
    std::size_t cut_ = 0;
    int held_ = -1;  // a byte given back to the input
};

// A buffer of exactly n bytes on the heap, so that the address sanitizer
// catches the first byte written past it.
struct Guarded {
    explicit Guarded(std::size_t n) : size(n), data(new std::uint8_t[n == 0 ? 1 : n]) {}
    ~Guarded() { delete[] data; }
    Guarded(Guarded const &) = delete;
    Guarded &operator=(Guarded const &) = delete;
    std::size_t size;
    std::uint8_t *data;
};

// Stops the run with a message when a property does not hold.
void Require(bool holds, char const *what);

}  // namespace fuzz
