// Global allocation with a failure on demand, for tests of what a failed
// append leaves behind.
#include "fail_alloc.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
// Allocations still to succeed before the failing one; negative means off.
std::atomic<long> g_countdown{-1};
}

namespace rendertest {
void fail_allocation_after(long n) { g_countdown.store(n); }
}  // namespace rendertest

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// With a countdown of 2, two calls succeed and the third throws. The throwing call leaves -1
// behind, so the failure happens once and later allocations work again.
void* operator new(std::size_t size) {
    const long c = g_countdown.load();
    if (c >= 0) {
        g_countdown.store(c - 1);
        if (c == 0) throw std::bad_alloc();
    }
    // malloc(0) may return null, which would pass for a failure, so size 0 asks for one byte.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
