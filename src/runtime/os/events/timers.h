#pragma once
// The Timer Thread: keeps the running guest timers in deadline order and posts
// each timer's message when it expires, re-arming periodic timers.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include <concurrentqueue/blockingconcurrentqueue.h>

#include "runtime/layout/console_records.h"
#include "runtime/os/events/time_base.h"

namespace consoleos {

struct TimerAction {
    enum Kind : uint8_t { kAdd = 0, kRemove = 1 };
    uint32_t timer = 0;
    Kind kind = kAdd;
};

// Where the Timer Thread takes its actions from.
class TimerActionSource {
public:
    virtual ~TimerActionSource() = default;
    virtual bool try_take(TimerAction& action) = 0;
    virtual void take(TimerAction& action) = 0;  // waits without limit
    // Waits up to `microseconds`; false when nothing arrived.
    virtual bool take_for(TimerAction& action, uint64_t microseconds) = 0;
};

// The process's action queue. Its timed wait counts whole milliseconds, the
// fraction dropped, so a timer less than 1 ms away expires at once.
class TimerActionQueue final : public TimerActionSource {
public:
    void post(const TimerAction& action) { queue_.enqueue(action); }
    bool try_take(TimerAction& action) override { return queue_.try_dequeue(action); }
    void take(TimerAction& action) override { queue_.wait_dequeue(action); }
    bool take_for(TimerAction& action, uint64_t microseconds) override {
        return queue_.wait_dequeue_timed(action, static_cast<std::int64_t>(microseconds / 1000 * 1000));
    }

private:
    moodycamel::BlockingConcurrentQueue<TimerAction> queue_;
};

// Timers ordered by (deadline, host address). The deadline is the one read
// when the timer was inserted, so a guest write to a queued timer cannot break
// the order; a timer is in the set at most once.
class TimerSet {
public:
    struct Entry {
        uint64_t deadline;
        uintptr_t host_address;
        uint32_t timer;
        bool operator<(const Entry& other) const {
            return std::tie(deadline, host_address) < std::tie(other.deadline, other.host_address);
        }
    };

    // False (and no change) when the timer is already in the set.
    bool insert(uint32_t timer, uint64_t deadline, uintptr_t host_address);
    bool erase(uint32_t timer);
    bool contains(uint32_t timer) const { return by_timer_.count(timer) != 0; }
    bool empty() const { return ordered_.empty(); }
    std::size_t size() const { return ordered_.size(); }
    Entry take_first();
    std::vector<uint32_t> order() const;

private:
    std::set<Entry> ordered_;
    std::map<uint32_t, std::set<Entry>::iterator> by_timer_;
};

class TimerService {
public:
    using PostFunction = std::function<void(uint32_t queue, uint32_t message)>;

    TimerService(uint8_t* rdram, Clock& clock, TimerActionSource& actions, PostFunction post);

    // One pass of the thread's loop: apply pending actions, then wait for the
    // earliest timer (or for an action) and post it when it expires.
    void step();
    [[noreturn]] void run();

    const TimerSet& timers() const { return set_; }

private:
    void apply(const TimerAction& action);
    void insert_timer(uint32_t timer);
    uint64_t read_u64(uint32_t address) const;
    void write_u64(uint32_t address, uint64_t value);

    uint8_t* rdram_;
    Clock& clock_;
    TimerActionSource& actions_;
    PostFunction post_;
    TimerSet set_;
};

// The process's timer action queue (nothing in this program posts to it).
TimerActionQueue& timer_actions();

// Starts the Timer Thread on the process clock and detaches it. Its posts go
// through the event environment's enqueue_external_message with source 0.
void init_timers(uint8_t* rdram);

}  // namespace consoleos
