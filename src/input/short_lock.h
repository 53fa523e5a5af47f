#pragma once
// A lock for records that are held only for a few field copies and taken
// several times a frame (the local player sample, the published player
// views, the renderer's input record). Taking it is one atomic exchange and releasing it one plain store:
// a std::mutex pays a second read-modify-write to release, which on x86
// also waits for every store before it. A contended taker spins briefly,
// then gives up its time slice, and after a while sleeps between tries, so a
// holder that was preempted (or runs at a lower priority) always gets to
// finish. A holder waits for nothing but, in the documented lock order,
// another short lock held as briefly.
#include <atomic>
#include <chrono>
#include <thread>

namespace qova::kelvane::recomp {

class ShortLock {
public:
    ShortLock() = default;
    ShortLock(const ShortLock&) = delete;
    ShortLock& operator=(const ShortLock&) = delete;

    void lock() noexcept {
        if (!held_.exchange(true, std::memory_order_acquire)) return;
        wait_and_lock();
    }
    bool try_lock() noexcept {
        return !held_.load(std::memory_order_relaxed) && !held_.exchange(true, std::memory_order_acquire);
    }
    void unlock() noexcept { held_.store(false, std::memory_order_release); }

private:
    static constexpr int kSpins = 100;
    static constexpr int kYields = 100;

    static void pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
    }

    void wait_and_lock() noexcept {
        int tries = 0;
        do {
            while (held_.load(std::memory_order_relaxed)) {
                if (tries < kSpins) {
                    pause();
                } else if (tries < kSpins + kYields) {
                    std::this_thread::yield();
                } else {
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                }
                if (tries < kSpins + kYields) ++tries;
            }
        } while (held_.exchange(true, std::memory_order_acquire));
    }

    std::atomic<bool> held_{false};
};

}  // namespace qova::kelvane::recomp
