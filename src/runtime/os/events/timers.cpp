/*
 * Runs guest timers on one thread. Each pass drains the pending actions, which add timers to an
 * ordered set or remove them, then waits for the earliest deadline or the next action, whichever
 * comes first. On expiry the queue and message are read from the guest record and posted, and a
 * nonzero interval puts the timer back. The set has no lock, so step belongs to a single thread
 * and others go through the action source.
 */
#include "runtime/os/events/timers.h"

#include <thread>

#include "platform/host_thread.h"
#include "platform/thread_name.h"
#include "runtime/contract/guest_contract.h"
#include "runtime/os/events/event_environment.h"
#include "runtime/os/events/event_guest_words.h"

namespace consoleos {

// A timer already present keeps its first deadline. Both containers change together, so by_timer_
// holds a valid iterator for each entry.
bool TimerSet::insert(uint32_t timer, uint64_t deadline, uintptr_t host_address) {
    if (by_timer_.count(timer) != 0) return false;
    auto [it, inserted] = ordered_.insert(Entry{deadline, host_address, timer});
    if (!inserted) return false;  // another timer at the same host address: cannot happen for distinct guest timers
    by_timer_.emplace(timer, it);
    return true;
}

bool TimerSet::erase(uint32_t timer) {
    auto found = by_timer_.find(timer);
    if (found == by_timer_.end()) return false;
    ordered_.erase(found->second);
    by_timer_.erase(found);
    return true;
}

// The set must not be empty. The entry is copied out first because erasing destroys it.
TimerSet::Entry TimerSet::take_first() {
    Entry first = *ordered_.begin();
    ordered_.erase(ordered_.begin());
    by_timer_.erase(first.timer);
    return first;
}

std::vector<uint32_t> TimerSet::order() const {
    std::vector<uint32_t> timers;
    for (const Entry& e : ordered_) timers.push_back(e.timer);
    return timers;
}

TimerService::TimerService(uint8_t* rdram, Clock& clock, TimerActionSource& actions, PostFunction post)
    : rdram_(rdram), clock_(clock), actions_(actions), post_(std::move(post)) {}

// The 64-bit timer fields are guest doublewords: the high word at the field's
// address, the low word 4 bytes above.
uint64_t TimerService::read_u64(uint32_t address) const { return events_detail::load_doubleword(rdram_, address); }

void TimerService::write_u64(uint32_t address, uint64_t value) {
    events_detail::store_doubleword(rdram_, address, value);
}

void TimerService::insert_timer(uint32_t timer) {
    uintptr_t host = reinterpret_cast<uintptr_t>(events_detail::host_of(rdram_, timer));
    set_.insert(timer, read_u64(timer + kTimerDeadlineOffset), host);
}

void TimerService::apply(const TimerAction& action) {
    if (action.kind == TimerAction::kAdd) {
        insert_timer(action.timer);
    } else {
        set_.erase(action.timer);
    }
}

void TimerService::step() {
    TimerAction action;
    while (actions_.try_take(action)) apply(action);
    if (set_.empty()) {
        actions_.take(action);
        apply(action);
        return;
    }
    TimerSet::Entry first = set_.take_first();
    int64_t since_base = std::chrono::duration_cast<Nanoseconds>(clock_.now() - clock_.time_base()).count();
    int64_t remaining = static_cast<int64_t>(count_ticks_to_nanoseconds(first.deadline)) - since_base;
    // An overdue timer has a negative remainder and skips the wait; the unsigned cast would make
    // it a huge one.
    if (remaining >= 0 && actions_.take_for(action, static_cast<uint64_t>(remaining) / 1000)) {
        // Goes back in before the action is applied, so a remove for this same timer finds it.
        set_.insert(first.timer, first.deadline, first.host_address);
        apply(action);
        return;
    }
    uint32_t timer = first.timer;
    post_(events_detail::load_word(rdram_, timer + kTimerQueueOffset),
          events_detail::load_word(rdram_, timer + kTimerMessageOffset));
    uint64_t interval = read_u64(timer + kTimerIntervalOffset);
    if (interval != 0) {
        // Counts from now, not from the old deadline: due at 1000 with interval 500 but handled at
        // 1030, the timer is next due at 1530.
        uint64_t deadline = count_ticks_now(clock_) + interval;
        write_u64(timer + kTimerDeadlineOffset, deadline);
        set_.insert(timer, deadline, first.host_address);
    }
}

void TimerService::run() {
    for (;;) step();
}

TimerActionQueue& timer_actions() {
    static TimerActionQueue queue;
    return queue;
}

void init_timers(uint8_t* rdram) {
    // The detached thread keeps using rdram, so that memory must outlive it.
    platform::start_host_thread([rdram] {
        const EventEnvironment& env = event_environment();
        if (env.name_thread) {
            env.name_thread("Timer Thread", 3);
        } else {
            platform::set_current_thread_name("Timer Thread");
        }
        TimerService service(rdram, system_clock(), timer_actions(), [](uint32_t queue, uint32_t message) {
            const EventEnvironment& e = event_environment();
            if (e.enqueue_external_message) e.enqueue_external_message(queue, message, false, kSourceTimer);
        });
        service.run();
    }).detach();
}

}  // namespace consoleos
