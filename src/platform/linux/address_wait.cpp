#include "platform/address_wait.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>

namespace platform {

namespace {

// The futex call reads and compares the word as a plain 32-bit integer.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
static_assert(std::atomic<uint32_t>::is_always_lock_free);

long futex(const std::atomic<uint32_t>& word, int operation, uint32_t value, const timespec* timeout) {
    return syscall(SYS_futex, static_cast<const void*>(&word), operation, value, timeout, nullptr, 0);
}

}  // namespace

// Every ending of the call (woken, a changed word, a signal handler that
// interrupted it) is a return the contract allows; there is nothing to tell
// the caller.
void wait_on_address(const std::atomic<uint32_t>& word, uint32_t expected) {
    futex(word, FUTEX_WAIT_PRIVATE, expected, nullptr);
}

bool wait_on_address_for(const std::atomic<uint32_t>& word, uint32_t expected, std::chrono::nanoseconds timeout) {
    if (timeout.count() <= 0) return word.load(std::memory_order_relaxed) != expected;
    // FUTEX_WAIT measures a relative timeout on the monotonic clock.
    timespec relative{};
    relative.tv_sec = static_cast<time_t>(timeout.count() / 1'000'000'000);
    relative.tv_nsec = static_cast<long>(timeout.count() % 1'000'000'000);
    if (futex(word, FUTEX_WAIT_PRIVATE, expected, &relative) == 0) return true;
    return errno != ETIMEDOUT;
}

void wake_one_waiter(const std::atomic<uint32_t>& word) { futex(word, FUTEX_WAKE_PRIVATE, 1, nullptr); }

void wake_all_waiters(const std::atomic<uint32_t>& word) { futex(word, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr); }

}  // namespace platform
