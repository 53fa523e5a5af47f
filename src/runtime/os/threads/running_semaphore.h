#pragma once
// The counting semaphore a guest thread waits on for control. One thread at
// a time waits on it (its guest thread); any thread may signal it. A wait first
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
// One wait spins longer (750 tries, about 14 us): the one after a handoff
// that woke its target from a sleep in the operating system. That target
// needs the kernel's wake-up before it can answer, and where a wake-up takes
// longer than the short spin (in a virtual machine it can take 10 us or
// more) the caller would be asleep too by the time the answer comes. Then
// every handoff after it would go through the kernel, each wake-up making the
// next one needed, and the threads would never get back to spinning. Where
// the process may run on two cores or fewer, that spin gives up the rest of
// its time slice every 50 tries: there the woken thread may be queued for the
// very core the spin holds.
//
// The signals are a running count in one word that only signals change; the
// waiter keeps the number it has taken on a line of its own. So a handoff
// moves the word's line to the signalling core and back to the waiter once,
// where a semaphore whose waiter takes a count by changing the shared word
// fetches the line a third time. The word's lowest bit says that the waiter
// sleeps in the operating system; only then does a signal wake it there.
//
// Only one guest thread runs at a time, so a handoff needs one waiter
// spinning, the one control goes to next; every further spinner takes a core
// the running thread, the host's other threads or the rest of the machine
// could use, and when spinners outnumber free cores they slow the very
// handoff they wait for. So at most kMaxSpinners waits (fewer on a machine
// with fewer cores) spin at once, process-wide; any other blocks at once.
#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/address_wait.h"
#include "platform/thread_affinity.h"
#include "runtime/os/threads/cpu_pause.h"

namespace consoleos::detail {

// What a signal_taking_slot() hands to the caller's own wait that follows.
struct SpinHandover {
    bool slot = false;          // the caller holds the waiter's spin slot
    bool woke_sleeper = false;  // the waiter slept in the operating system
};

class alignas(64) RunningSemaphore {
public:
    using Handover = SpinHandover;

    void signal() { post(); }

    // Signals, and when a waiter spins here takes over its spin slot for the
    // caller's own wait that follows (pass the result to wait()). A handoff
    // between two spinning threads then never touches the process-wide
    // count: each wait inherits the slot of the one it ended, and the count
    // stays on its line where the next change would have to fetch it.
    // The slot is taken before the signal: once signalled, the waiter may run
    // to its end and its context be freed, so the signal is the last touch.
    Handover signal_taking_slot() {
        const bool taken = spinning_.exchange(false, std::memory_order_acq_rel);
        return {taken, post()};
    }

    // `from`: what the caller's own signal_taking_slot() handed over, if it
    // just made one.
    void wait(Handover from = {}) {
        const bool have_slot = from.slot;
        if (try_take()) {
            if (have_slot) release_slot();
            return;
        }
        if (have_slot || take_spin_slot()) {
            spinning_.store(true, std::memory_order_release);
            // The long spin on a process with two cores or fewer gives up the
            // rest of its time slice now and then, so that a thread just woken
            // onto this core gets it at once.
            const bool yielding = from.woke_sleeper && policy().yield_after_wake;
            const int spins = from.woke_sleeper ? kLongSpins : kSpins;
            for (int i = 1; i <= spins; ++i) {
                if (try_take()) {
                    drop_own_slot();
                    return;
                }
                if (yielding && i % kYieldEvery == 0) {
                    std::this_thread::yield();
                } else {
                    cpu_pause();
                }
            }
            drop_own_slot();
        }
        block();
    }

private:
    static constexpr int kSpins = 500;
    static constexpr int kLongSpins = 750;
    static constexpr int kYieldEvery = 50;
    static constexpr int kMaxSpinners = 2;
    static constexpr uint32_t kSleeper = 1;  // the waiter sleeps (or is about to)
    static constexpr uint32_t kOnePost = 2;  // the count is the word's upper 31 bits
    static constexpr uint32_t kCountMask = 0x7FFFFFFFu;

    // The count is the last thing a signal changes: the wake that may follow
    // names the word's address to the operating system and reads nothing.
    // True when the waiter slept there.
    bool post() {
        const uint32_t before = word_.fetch_add(kOnePost, std::memory_order_acq_rel);
        if ((before & kSleeper) == 0) return false;
        platform::wake_one_waiter(word_);
        return true;
    }

    static bool has_post(uint32_t word, uint32_t taken) { return (((word >> 1) - taken) & kCountMask) != 0; }

    bool try_take() {
        if (!has_post(word_.load(std::memory_order_acquire), taken_.value)) return false;
        taken_.value = (taken_.value + 1) & kCountMask;
        return true;
    }

    // Sleeps until a signal. The sleeper bit is set only on a word that holds
    // no signal the waiter has not taken, so a signal after it sees the bit
    // and wakes the waiter; one before it makes the setting fail. Only the
    // waiter sets and clears the bit. The word is read with acquire order
    // after every sleep: the sleep itself orders nothing.
    void block() {
        uint32_t word = word_.load(std::memory_order_acquire);
        for (;;) {
            if (has_post(word, taken_.value)) {
                taken_.value = (taken_.value + 1) & kCountMask;
                if ((word & kSleeper) != 0) word_.fetch_and(~kSleeper, std::memory_order_relaxed);
                return;
            }
            if ((word & kSleeper) == 0) {
                if (!word_.compare_exchange_weak(word, word | kSleeper, std::memory_order_acquire)) continue;
                word |= kSleeper;
            }
            platform::wait_on_address(word_, word);
            word = word_.load(std::memory_order_acquire);
        }
    }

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
    // The slot is still this wait's unless a signal took it over. Read first:
    // a signal that took it left the flag false on the line the waiter has
    // just fetched, and writing it again would fetch that line once more.
    void drop_own_slot() {
        if (spinning_.load(std::memory_order_relaxed) && spinning_.exchange(false, std::memory_order_acq_rel)) {
            release_slot();
        }
    }
    // How the waits spin. One core is the running thread's; spinners get at
    // most the rest of the machine's. The long spin after a wake-up yields
    // now and then where the process may run on two cores or fewer (a
    // container's share, a processor mask: the calling thread's, counted at
    // the first wait; guest threads are never pinned). Three guest threads
    // handing round on two cores took twice as long with a plain long spin,
    // each woken thread waiting for a core a spinner held.
    struct SpinPolicy {
        int slots = 0;
        bool yield_after_wake = false;
    };
    static const SpinPolicy& policy() {
        static const SpinPolicy chosen = [] {
            const int machine = static_cast<int>(std::thread::hardware_concurrency());
            int cores = static_cast<int>(platform::usable_processors().size());
            if (cores == 0) cores = machine;
            SpinPolicy p;
            p.slots = machine <= 1 ? 0 : (machine - 1 < kMaxSpinners ? machine - 1 : kMaxSpinners);
            p.yield_after_wake = cores <= 2;
            return p;
        }();
        return chosen;
    }
    static bool take_spin_slot() {
        int now = spinners().load(std::memory_order_relaxed);
        while (now < policy().slots) {
            if (spinners().compare_exchange_weak(now, now + 1, std::memory_order_relaxed)) return true;
        }
        return false;
    }

    // Signals so far (upper 31 bits) and the sleeper bit; written by signals,
    // by the waiter only to set the sleeper bit.
    std::atomic<uint32_t> word_{0};
    // True while a wait spins here holding a spin slot.
    std::atomic<bool> spinning_{false};
    // Signals the waiter has taken; only the waiter touches it.
    struct alignas(64) Taken {
        uint32_t value = 0;
    } taken_;
};

}  // namespace consoleos::detail
