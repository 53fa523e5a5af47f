#pragma once
// The counting semaphore a guest thread waits on for control. A wait first
// tries to take a count without blocking, up to 500 times with a CPU pause
// between tries (so the spinning core leaves the running thread's sibling
// alone; the tries last about 10 us, long enough to cover a handoff or two
// down a ring), then blocks in the operating system. A signal before the
// wait is never lost: the count keeps it.
//
// The spin is kept short because on a loaded machine a long one is worse than
// none: a waiter the kernel preempts while it spins is still runnable, so the
// signal that frees it wakes nothing, and it resumes only at its next time
// slice (milliseconds), where a blocked waiter is woken at once.
//
// Only one guest thread runs at a time, so a handoff needs one waiter
// spinning, the one control goes to next; every further spinner takes a core
// the running thread, the host's other threads or the rest of the machine
// could use, and when spinners outnumber free cores they slow the very
// handoff they wait for. So at most kMaxSpinners waits (fewer on a machine
// with fewer cores) spin at once, process-wide; any other blocks at once.
#include <atomic>
#include <thread>

#include <concurrentqueue/concurrentqueue.h>  // defines what the semaphore header needs
#include <concurrentqueue/lightweightsemaphore.h>

namespace consoleos::detail {

class RunningSemaphore {
public:
    void signal() { semaphore_.signal(); }
    void wait() {
        if (semaphore_.tryWait()) return;
        if (take_spin_slot()) {
            for (int i = 0; i < kSpins; ++i) {
                if (semaphore_.tryWait()) {
                    spinners().fetch_sub(1, std::memory_order_relaxed);
                    return;
                }
                pause();
            }
            spinners().fetch_sub(1, std::memory_order_relaxed);
        }
        semaphore_.wait();
    }

private:
    static constexpr int kSpins = 500;
    static constexpr int kMaxSpinners = 2;

    static std::atomic<int>& spinners() {
        static std::atomic<int> count{0};
        return count;
    }
    // One core is the running thread's; spinners get at most the rest.
    static int spin_slots() {
        static const int slots = [] {
            const int cores = static_cast<int>(std::thread::hardware_concurrency());
            return cores <= 1 ? 0 : (cores - 1 < kMaxSpinners ? cores - 1 : kMaxSpinners);
        }();
        return slots;
    }
    static bool take_spin_slot() {
        int now = spinners().load(std::memory_order_relaxed);
        while (now < spin_slots()) {
            if (spinners().compare_exchange_weak(now, now + 1, std::memory_order_relaxed)) return true;
        }
        return false;
    }
    static void pause() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
    }
    // The tries above are the spin; the semaphore's own is one more try.
    moodycamel::LightweightSemaphore semaphore_{0, 1};
};

}  // namespace consoleos::detail
