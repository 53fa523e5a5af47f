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

#include "runtime/os/threads/cpu_pause.h"

namespace consoleos::detail {

class alignas(64) RunningSemaphore {
public:
    void signal() { semaphore_.signal(); }

    // Signals, and when a waiter spins here takes over its spin slot for the
    // caller's own wait that follows (pass the result to wait()). A handoff
    // between two spinning threads then never touches the process-wide
    // count: each wait inherits the slot of the one it ended, and the count
    // stays on its line where the next change would have to fetch it.
    // The slot is taken before the signal: once signalled, the waiter may run
    // to its end and its context be freed, so the signal is the last touch.
    bool signal_taking_slot() {
        const bool taken = spinning_.exchange(false, std::memory_order_acq_rel);
        semaphore_.signal();
        return taken;
    }

    // `have_slot`: the caller already holds a spin slot (from signal_taking_slot).
    void wait(bool have_slot = false) {
        if (semaphore_.tryWait()) {
            if (have_slot) release_slot();
            return;
        }
        if (have_slot || take_spin_slot()) {
            spinning_.store(true, std::memory_order_release);
            for (int i = 0; i < kSpins; ++i) {
                if (semaphore_.tryWait()) {
                    drop_own_slot();
                    return;
                }
                cpu_pause();
            }
            drop_own_slot();
        }
        semaphore_.wait();
    }

private:
    static constexpr int kSpins = 500;
    static constexpr int kMaxSpinners = 2;

    // On a line of its own: spinners change it at every wait that does not
    // inherit a slot, and nothing the running thread reads may share it.
    struct alignas(64) SpinnerCount {
        std::atomic<int> value{0};
    };
    static std::atomic<int>& spinners() {
        static SpinnerCount count;
        return count.value;
    }
    static void release_slot() { spinners().fetch_sub(1, std::memory_order_relaxed); }
    // The slot is still this wait's unless a signal took it over.
    void drop_own_slot() {
        if (spinning_.exchange(false, std::memory_order_acq_rel)) release_slot();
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
    // The tries above are the spin; the semaphore's own is one more try.
    moodycamel::LightweightSemaphore semaphore_{0, 1};
    // True while a wait spins here holding a spin slot.
    std::atomic<bool> spinning_{false};
};

}  // namespace consoleos::detail
