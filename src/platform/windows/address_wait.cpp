#include "platform/address_wait.h"

#include <windows.h>

#include <synchapi.h>

namespace platform {

namespace {

// WaitOnAddress compares the word as a plain 32-bit integer.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
static_assert(std::atomic<uint32_t>::is_always_lock_free);

// The system's calls take the address as writable although they only name it.
void* address_of(const std::atomic<uint32_t>& word) {
    return const_cast<void*>(static_cast<const volatile void*>(&word));
}

// The longest finite wait in whole milliseconds, rounded up (INFINITE is one
// more than this and means no timeout).
DWORD milliseconds_rounded_up(std::chrono::nanoseconds timeout) {
    const auto ms = (timeout.count() + 999'999) / 1'000'000;
    return ms >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(ms);
}

}  // namespace

// Every ending of the wait (a wake, a changed word, a spurious return) is one
// the contract allows; there is nothing to tell the caller.
void wait_on_address(const std::atomic<uint32_t>& word, uint32_t expected) {
    WaitOnAddress(address_of(word), &expected, sizeof expected, INFINITE);
}

bool wait_on_address_for(const std::atomic<uint32_t>& word, uint32_t expected, std::chrono::nanoseconds timeout) {
    if (timeout.count() <= 0) return word.load(std::memory_order_relaxed) != expected;
    if (WaitOnAddress(address_of(word), &expected, sizeof expected, milliseconds_rounded_up(timeout))) return true;
    return GetLastError() != ERROR_TIMEOUT;
}

void wake_one_waiter(const std::atomic<uint32_t>& word) { WakeByAddressSingle(address_of(word)); }

void wake_all_waiters(const std::atomic<uint32_t>& word) { WakeByAddressAll(address_of(word)); }

}  // namespace platform
