#pragma once
// The console's count register (46.875 MHz), derived from a steady clock, and
// the one-shot compare interrupt: a host thread that calls one guest function,
// the game's count-interrupt handler, when the armed deadline passes.
//
// The process has one GuestCountClock (guest_count_clock) on the system clock;
// tests build their own on a hand-driven clock and either let the timer thread
// run or drive its evaluation one step at a time.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "runtime/contract/guest_contract.h"
#include "runtime/layout/game_addresses.h"
#include "runtime/os/events/time_base.h"

namespace recomp {

inline constexpr uint32_t kCountTimerMaxWaitMs = 86'400'000u;  // one day

// floor(microseconds x 46.875) without overflow for long runs.
uint64_t count_from_microseconds(uint64_t microseconds);

class GuestCountClock {
public:
    // Runs the guest code of one count interrupt on the timer thread.
    using Handler = std::function<void(uint8_t* rdram, GuestContext* ctx)>;

    // With run_thread false, start() records the start but creates no thread:
    // the caller drives the timer with step().
    GuestCountClock(consoleos::Clock& clock, Handler handler, bool run_thread = true);
    // Stops and joins the timer thread (the process's clock is never destroyed).
    ~GuestCountClock();
    GuestCountClock(const GuestCountClock&) = delete;
    GuestCountClock& operator=(const GuestCountClock&) = delete;

    // Idempotent: records rdram and the start time and starts the timer thread.
    // Throws std::system_error when the thread cannot be started.
    void start(uint8_t* rdram);
    // Count since the start, 0 before it.
    uint64_t read_count();
    // Compare value (low 32 bits of the count); 0 disarms. Starts the clock.
    // The deadline lies (int32)(compare - low 32 bits of the count now) ticks
    // ahead; a delta of 0 or below fires at once. Measuring the distance
    // instead of the absolute value keeps the timer working once the count has
    // passed 2^32 (about 92 s after the first arm).
    void arm(uint32_t compare);
    // Makes a waiting timer thread evaluate its deadline again (tests that
    // move a hand-driven clock).
    void wake();

    // One evaluation without the thread: when armed and due, disarms and runs
    // the handler (outside the lock). True when the handler ran.
    bool step();

    bool armed();
    // Handler calls so far, and whether the timer thread ended because the
    // handler's guest code was stopped for good.
    uint64_t fire_count();
    bool timer_thread_ended();

private:
    int64_t now_ns() const;
    uint64_t count_at(int64_t now) const;  // mutex held
    void fire(uint8_t* rdram);
    void thread_main();

    consoleos::Clock& clock_;
    Handler handler_;
    bool run_thread_;

    std::mutex mutex_;
    std::condition_variable cv_;
    std::thread thread_;
    bool thread_started_ = false;
    uint8_t* rdram_ = nullptr;
    bool started_ = false;
    int64_t start_ns_ = 0;
    int64_t deadline_ns_ = 0;
    uint64_t arm_generation_ = 0;  // changes with every arm, so a replaced deadline is noticed
    bool armed_ = false;
    bool stop_ = false;
    bool ended_ = false;
    uint64_t fires_ = 0;
};

// The process's clock: the system clock, calling the generated guest function
// at game_addresses::kCountInterruptHandler.
GuestCountClock& guest_count_clock();
void start_count_clock(uint8_t* rdram);
uint64_t read_count();

// The count as get_time_native returns it: v0 the high word, v1 the low word,
// each sign-extended.
void set_time_registers(GuestContext* ctx, uint64_t count);

}  // namespace recomp

// Natives.
void get_count_native(uint8_t* rdram, GuestContext* ctx);
void get_time_native(uint8_t* rdram, GuestContext* ctx);
void arm_count_timer_native(uint8_t* rdram, GuestContext* ctx);
