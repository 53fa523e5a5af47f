#pragma once
// The counting semaphore of the runtime's host threads where no guest
// control passes: start-up handshakes, the run's exit signal, the save
// thread's requests. Any number of threads may acquire and release. Every
// release counts (one before the acquire is kept), each acquire takes one,
// and what a thread wrote before its release is seen by the thread whose
// acquire takes that count.
//
// It sleeps on the platform's address wait and never spins: its waits last
// milliseconds or more, and a spin would only take a core from the thread
// being waited for. Guest threads hand control over on RunningSemaphore.
//
// One word holds the count (upper 24 bits) and the number of threads that
// sleep or are about to (lower 8 bits). A release changes nothing else and
// wakes a sleeper only when there is one; after its change it only names the
// word's address, so the thread it lets on may destroy the semaphore at once.
// Limits: 16,777,215 counts pending; past 255 sleepers a waiter yields in a
// loop instead of sleeping.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/address_wait.h"

namespace consoleos {

class HostSemaphore {
public:
    explicit HostSemaphore(uint32_t initial = 0) : word_(initial * kOneCount) {}
    HostSemaphore(const HostSemaphore&) = delete;
    HostSemaphore& operator=(const HostSemaphore&) = delete;

    void release() {
        const uint32_t before = word_.fetch_add(kOneCount, std::memory_order_release);
        if ((before & kSleeperMask) != 0) platform::wake_one_waiter(word_);
    }

    void acquire() {
        while (!try_acquire()) sleep_until_released(nullptr);
    }

    // Takes a count when one is there; never waits.
    bool try_acquire() {
        uint32_t word = word_.load(std::memory_order_relaxed);
        while (word >= kOneCount) {
            if (word_.compare_exchange_weak(word, word - kOneCount, std::memory_order_acquire,
                                            std::memory_order_relaxed))
                return true;
        }
        return false;
    }

    // Waits at most `timeout` (measured on the steady clock) for a count;
    // false when none came.
    template <class Rep, class Period>
    bool try_acquire_for(std::chrono::duration<Rep, Period> timeout) {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point deadline = Clock::now() + std::chrono::ceil<Clock::duration>(timeout);
        for (;;) {
            if (try_acquire()) return true;
            const std::chrono::nanoseconds left = deadline - Clock::now();
            if (left.count() <= 0) return false;
            sleep_until_released(&left);
        }
    }

private:
    static constexpr uint32_t kOneSleeper = 1;
    static constexpr uint32_t kSleeperMask = 0xFFu;
    static constexpr uint32_t kOneCount = 0x100u;

    // Sleeps while no count is there, at most `timeout` when given; returns
    // early (spuriously) too, so the caller tries again. The sleeper is
    // counted in the word it sleeps on: a release after that changes the
    // word and sees the sleeper, so the sleep ends either way.
    void sleep_until_released(const std::chrono::nanoseconds* timeout) {
        uint32_t word = word_.load(std::memory_order_relaxed);
        for (;;) {
            if (word >= kOneCount) return;
            if ((word & kSleeperMask) == kSleeperMask) {
                std::this_thread::yield();
                return;
            }
            if (word_.compare_exchange_weak(word, word + kOneSleeper, std::memory_order_relaxed)) break;
        }
        word += kOneSleeper;
        if (timeout != nullptr) {
            platform::wait_on_address_for(word_, word, *timeout);
        } else {
            platform::wait_on_address(word_, word);
        }
        word_.fetch_sub(kOneSleeper, std::memory_order_relaxed);
    }

    std::atomic<uint32_t> word_;
};

}  // namespace consoleos
