// The unit-test binary's operator new and delete, over malloc and free, with
// a planned throw (failing_new.h). Every form a program may replace is
// replaced, so that each new has its matching delete, sanitizers included.
#include "tests/unit/failing_new.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::uint32_t> throwIn{0};

void *Take(std::size_t bytes) {
    std::uint32_t left = throwIn.load(std::memory_order_relaxed);
    while (left != 0 && !throwIn.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
    }
    if (left == 1) throw std::bad_alloc();
    if (void *p = std::malloc(bytes != 0 ? bytes : 1)) return p;
    throw std::bad_alloc();
}

// The forms that cannot throw are outside the plan: their callers (a
// temporary buffer of the standard library) do without.
void *TakeOrNull(std::size_t bytes) noexcept { return std::malloc(bytes != 0 ? bytes : 1); }
}  // namespace

namespace failing_new {
void ThrowOnAllocation(std::uint32_t nth) { throwIn.store(nth); }
bool Pending() { return throwIn.load() != 0; }
}  // namespace failing_new

void *operator new(std::size_t bytes) { return Take(bytes); }
void *operator new[](std::size_t bytes) { return Take(bytes); }
void *operator new(std::size_t bytes, std::nothrow_t const &) noexcept { return TakeOrNull(bytes); }
void *operator new[](std::size_t bytes, std::nothrow_t const &) noexcept { return TakeOrNull(bytes); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, std::nothrow_t const &) noexcept { std::free(p); }
void operator delete[](void *p, std::nothrow_t const &) noexcept { std::free(p); }
