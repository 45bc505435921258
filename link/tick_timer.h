// The one deadline helper every wait uses. Time is the 32-bit millisecond
// tick count, or only its low bits under a mask; a reading below the start
// (the counter wrapped) becomes the new start.
#pragma once

#include <cstdint>

#include "platform/os.h"

namespace quelto {

class TickTimer {
public:
    explicit TickTimer(std::uint32_t spanMs, std::uint32_t mask = 0xFFFFFFFFu)
        : mask_(mask), start_(Now()), span_(spanMs) {}

    std::uint32_t Span() const { return span_; }
    std::uint32_t Elapsed() {
        std::uint32_t const now = Now();
        if (now < start_) start_ = now;
        return now - start_;
    }
    bool Expired() { return Elapsed() >= span_; }
    // 0 once expired; else how long one may block before reading the timer
    // again: the time left, but no further than the counter's next wrap, so
    // that a wrap restarts the count when it happens.
    std::uint32_t Remaining() {
        std::uint32_t const e = Elapsed();
        if (e >= span_) return 0;
        std::uint32_t const left = span_ - e;
        std::uint32_t const untilWrap = mask_ - (start_ + e) + 1u;  // ticks until the counter reads 0
        return untilWrap != 0 && untilWrap < left ? untilWrap : left;
    }
    // The same span again, from now.
    void Restart() { start_ = Now(); }

private:
    std::uint32_t Now() const { return os::TickCount() & mask_; }

    std::uint32_t mask_;
    std::uint32_t start_;
    std::uint32_t span_;
};

// Blocks until a TickTimer of ms has expired: never shorter by the tick count.
inline void PauseMs(std::uint32_t ms) {
    TickTimer timer(ms);
    while (std::uint32_t const left = timer.Remaining()) {
        os::SleepMs(left);
    }
}

}  // namespace quelto
