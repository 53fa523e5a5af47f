#pragma once
// Sleeping on the address of a 32-bit atomic word until another thread of the
// process wakes it: the one way the runtime's threads sleep for each other
// (its semaphores, and every wait for a word to change). A thread sleeps
// only while the word still holds the value it last saw; the check and the
// sleep are one step, so a change and wake made in between are never missed.
//
// A wait may end for no reason (a spurious wake), and a wake may end waits
// that another change has already made pointless: a caller always reads the
// word again, and sleeps again when it still has to wait.
//
// The service orders no memory. A waker changes the word (at least with
// release order) before it wakes, and a waiter reads it with acquire order
// after the wait: that pair, not the sleep, carries what the waker wrote to
// the waiter (and it is what a race detector sees).
//
// The word must live in this process's own memory (not in memory shared
// with another process) and stay alive while a thread waits on it. A wake
// reads nothing at the address, it only names it: a thread may wake a word
// right after the change that let its waiter run on and free it (a thread
// that then waits on new memory at that address sees at most a spurious wake).
#include <atomic>
#include <chrono>
#include <cstdint>

namespace platform {

// Sleeps while `word` holds `expected`; returns at once when it does not.
// Otherwise returns after a wake_one_waiter or wake_all_waiters on the same
// word, or spuriously.
void wait_on_address(const std::atomic<uint32_t>& word, uint32_t expected);

// The same, but the sleep ends by itself once `timeout` has passed. False
// when it ended so, true when it ended otherwise (the word did not hold
// `expected`, a wake, or a spurious wake). The system may round the timeout
// up to its own granularity; a timeout of zero or less does not sleep (false
// when the word holds `expected`).
bool wait_on_address_for(const std::atomic<uint32_t>& word, uint32_t expected, std::chrono::nanoseconds timeout);

// Wakes one thread sleeping on `word` (none when none sleeps there).
void wake_one_waiter(const std::atomic<uint32_t>& word);

// Wakes every thread sleeping on `word`.
void wake_all_waiters(const std::atomic<uint32_t>& word);

}  // namespace platform
