/*
 * Derives the guest's count from a host clock and calls a handler when an armed compare value is
 * reached. start fixes the time origin, arm turns a compare value into a deadline in nanoseconds,
 * and either the timer thread or a call to step notices that it has passed. One mutex guards this
 * state, but the handler runs without it, so guest code may read the count or arm again from
 * inside. The natives at the end use a single process-wide clock.
 */
#include "runtime/natives/count_clock.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/host_thread.h"
#include "runtime/lookup/code_sections.h"
#include "runtime/os/threads/thread_terminated.h"

namespace recomp {

// 46875 counts per millisecond. Splitting off whole milliseconds keeps the product small for long
// run times: 1500 us gives 46875 + 23437 = 70312.
uint64_t count_from_microseconds(uint64_t us) { return (us / 1000) * 46875 + ((us % 1000) * 46875) / 1000; }

GuestCountClock::GuestCountClock(consoleos::Clock& clock, Handler handler, bool run_thread)
    : clock_(clock), handler_(std::move(handler)), run_thread_(run_thread) {}

// The flag is set under the mutex so that the waiting thread cannot miss it. A handler already
// running finishes before the join returns.
GuestCountClock::~GuestCountClock() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

int64_t GuestCountClock::now_ns() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(clock_.now().time_since_epoch()).count();
}

// The caller holds the mutex. Before the start the count is 0.
uint64_t GuestCountClock::count_at(int64_t now) const {
    if (!started_ || now <= start_ns_) return 0;
    return count_from_microseconds(static_cast<uint64_t>(now - start_ns_) / 1000);
}

void GuestCountClock::start(uint8_t* rdram) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the first start counts; a later one keeps the time origin and the memory pointer
    // already set.
    if (started_) return;
    rdram_ = rdram;
    start_ns_ = now_ns();
    armed_ = false;
    stop_ = false;
    started_ = true;
    if (run_thread_) {
        thread_ = platform::start_host_thread([this] { thread_main(); });  // throws std::system_error
        thread_started_ = true;
    }
}

uint64_t GuestCountClock::read_count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_at(now_ns());
}

void GuestCountClock::arm(uint32_t compare) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (rdram_ == nullptr) return;
        // Tells a waiting timer thread that its copy of the deadline is stale, even if the new
        // deadline is equal.
        ++arm_generation_;
        if (compare == 0) {
            armed_ = false;
        } else {
            int64_t now = now_ns();
            uint64_t count = count_at(now);
            // The signed 32-bit difference handles the wrap of the low word: at count 0xFFFFFFF0 a
            // compare of 0x10 gives 0x20, hence target 0x100000010. A difference of zero or less
            // is due at once.
            int32_t delta = static_cast<int32_t>(compare - static_cast<uint32_t>(count));
            armed_ = true;
            if (delta <= 0) {
                deadline_ns_ = now;
            } else {
                uint64_t target = count + static_cast<uint64_t>(delta);
                deadline_ns_ = start_ns_ + static_cast<int64_t>(target * 1000 / 46875) * 1000;
            }
        }
    }
    cv_.notify_all();
}

// Makes the timer thread read the clock again. Passing through the mutex waits out a thread that
// has checked the time but not yet begun to wait, which would otherwise miss the notification.
void GuestCountClock::wake() {
    { std::lock_guard<std::mutex> lock(mutex_); }
    cv_.notify_all();
}

bool GuestCountClock::armed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return armed_;
}

uint64_t GuestCountClock::fire_count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return fires_;
}

bool GuestCountClock::timer_thread_ended() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_;
}

// Each call gets a zeroed context with its own stack pointer, so no registers of interrupted guest
// code are seen or changed. Call it without the mutex, which the handler may need.
void GuestCountClock::fire(uint8_t* rdram) {
    GuestContext ctx;
    std::memset(&ctx, 0, sizeof(ctx));
    set_gpr_u32(&ctx, guest_reg::sp, game_addresses::kHostCallStack);
    set_fr1(&ctx);
    handler_(rdram, &ctx);
}

bool GuestCountClock::step() {
    uint8_t* rdram;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!armed_ || now_ns() < deadline_ns_) return false;
        // Disarmed before the handler runs; doing it afterwards would wipe out a timer the handler
        // arms.
        armed_ = false;
        ++fires_;
        rdram = rdram_;
    }
    fire(rdram);
    return true;
}

void GuestCountClock::thread_main() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        cv_.wait(lock, [this] { return stop_ || armed_; });
        if (stop_) return;
        // The inner loop waits for this one deadline and leaves as soon as it is replaced,
        // disarmed or the clock stops; the outer loop then starts over with the current state.
        int64_t deadline = deadline_ns_;
        uint64_t generation = arm_generation_;
        bool due = false;
        for (;;) {
            if (stop_ || !armed_ || arm_generation_ != generation || deadline_ns_ != deadline) break;
            int64_t now = now_ns();
            if (now >= deadline) {
                due = true;
                break;
            }
            uint64_t remaining = static_cast<uint64_t>(deadline - now);
            // Rounded up, so that 1 ns left waits 1 ms instead of spinning on zero. The cap makes
            // the loop look at the clock again at intervals, as it need not advance with the
            // host's wait time.
            uint64_t ms = std::min<uint64_t>((remaining + 999'999) / 1'000'000, kCountTimerMaxWaitMs);
            cv_.wait_for(lock, std::chrono::milliseconds(ms));
        }
        if (!due) continue;
        armed_ = false;
        ++fires_;
        uint8_t* rdram = rdram_;
        lock.unlock();
        try {
            fire(rdram);
        } catch (const consoleos::thread_terminated&) {
            // The handler's guest code was stopped for good (a trap, already
            // reported): no count interrupt runs after it.
            lock.lock();
            ended_ = true;
            return;
        }
        lock.lock();
    }
}

GuestCountClock& guest_count_clock() {
    // Never deleted, so process exit does not join the timer thread. The handler's address is
    // resolved at each firing rather than once.
    static GuestCountClock* clock = new GuestCountClock(  // lives for the process
        consoleos::system_clock(), [](uint8_t* rdram, GuestContext* ctx) {
            resolve_guest_function(rdram, ctx, game_addresses::kCountInterruptHandler)(rdram, ctx);
        });
    return *clock;
}

void start_count_clock(uint8_t* rdram) { guest_count_clock().start(rdram); }
uint64_t read_count() { return guest_count_clock().read_count(); }

// High word in v0, low word in v1: 0x100000010 gives 1 and 0x10.
void set_time_registers(GuestContext* ctx, uint64_t count) {
    set_v0(ctx, static_cast<uint32_t>(count >> 32));
    set_v1(ctx, static_cast<uint32_t>(count));
}

}  // namespace recomp

void get_count_native(uint8_t*, GuestContext* ctx) {
    set_v0_u64(ctx, static_cast<uint32_t>(recomp::read_count()));
}

void get_time_native(uint8_t*, GuestContext* ctx) {
    recomp::set_time_registers(ctx, recomp::read_count());
}

void arm_count_timer_native(uint8_t* rdram, GuestContext* ctx) {
    // Must come first, since arm ignores requests made before the start; repeated starts do
    // nothing.
    recomp::start_count_clock(rdram);
    recomp::guest_count_clock().arm(guest_arg(ctx, 0));
}
