#pragma once
// The lock of the thread queue registry. Only the thread that holds guest
// control changes queues, so the lock is almost never contended; what it
// costs is the line it lives on, which each handoff fetches from the core
// that ran before. Taking it is one atomic exchange and releasing it one
// plain store (a mutex pays a second read-modify-write to release, which on
// x86 also waits for every store before it). A contended taker spins briefly
// and then yields its time slice until the holder is done; the holder never
// waits for anything while it holds the lock.
#include <atomic>
#include <thread>

#include "runtime/os/threads/cpu_pause.h"

namespace consoleos::detail {

class HandoffLock {
public:
    void lock() {
        int spins = 0;
        while (held_.exchange(true, std::memory_order_acquire)) {
            while (held_.load(std::memory_order_relaxed)) {
                if (spins < kSpins) {
                    ++spins;
                    cpu_pause();
                } else {
                    std::this_thread::yield();
                }
            }
        }
    }
    void unlock() { held_.store(false, std::memory_order_release); }

private:
    static constexpr int kSpins = 100;
    std::atomic<bool> held_{false};
};

}  // namespace consoleos::detail
