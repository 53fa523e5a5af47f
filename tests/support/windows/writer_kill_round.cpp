// The writer is this test program started again on the running case
// (child_case.h). Such a start costs far more here than a round does (the
// program and its libraries are loaded and the case runs up to the loop), so
// the writers of the next rounds are started ahead of their rounds and wait,
// each at a slot of its own in named shared memory, until the loop gives it
// its round and its first count and lets it go. One writer still writes in
// one round only and every round still ends in a kill: what is saved is the
// time the loop waited for each start. A killed writer's slot gets a fresh
// writer at once, which starts while the loop checks the files and the next
// writers write. The kill is the child-program service's end(), which the
// writer cannot refuse or delay.
#include "writer_kill_round.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <new>
#include <sstream>
#include <string>
#include <thread>

#include "child_case.h"
#include "environment_values.h"
#include "platform/child_processes.h"
#include "platform/process_exit.h"
#include "platform/process_identity.h"
#include "platform/shared_memory.h"

namespace kvtest {
namespace {

// "<shared memory name> <slot>", for a writer started ahead of its round.
constexpr const char* kSlotVariable = "KV_KILL_LOOP_SLOT";
constexpr const char* kWriterTag = "killed-writer";

// Writers started and waiting for their rounds. More of them start at once,
// which the system does side by side; few enough not to crowd a shared machine.
constexpr int kWritersAhead = 3;
constexpr int kSlots = kWritersAhead + 1;  // the writing one and those waiting

enum SlotState : std::uint32_t { kWaiting = 0, kGo = 1, kStop = 2 };

// One writer's place: what it is told and what it counts.
struct Slot {
    std::atomic<std::uint32_t> state{kWaiting};
    std::atomic<std::int32_t> round{0};
    std::atomic<std::uint64_t> start{0};
    std::atomic<std::uint64_t> done{0};
};

struct Slots {
    Slot slot[kSlots];
};

// The names of this process's loops, one per loop run.
std::string next_slots_name() {
    static std::atomic<unsigned> made{0};
    return "/kv-kill-loop-" + std::to_string(platform::current_process_id()) + "-" + std::to_string(made++);
}

}  // namespace

namespace detail {

struct WriterRounds::State {
    platform::SharedMemoryRegion region;
    Slots* slots = nullptr;
    struct Waiting {
        int slot;
        std::optional<platform::ChildProgram> child;
    };
    std::deque<Waiting> ahead;  // started, in the order they are to write
    int next_slot = 0;

    // Starts a writer at `slot`, which waits there for its round.
    void start_writer(int slot) {
        Slot& s = slots->slot[slot];
        s.state.store(kWaiting, std::memory_order_release);
        s.done.store(0);
        Waiting waiting{slot, std::nullopt};
        {
            const ScopedEnvironmentValue what(kSlotVariable, region.name() + " " + std::to_string(slot));
            waiting.child = start_case_in_child(kWriterTag);
        }
        ahead.push_back(std::move(waiting));
    }

    void fill_ahead() {
        while (static_cast<int>(ahead.size()) < kWritersAhead) {
            start_writer(next_slot);
            next_slot = (next_slot + 1) % kSlots;
        }
    }
};

WriterRounds::WriterRounds() : state_(std::make_unique<State>()) {
    // Writers that wait (or write) must not outlive a test that ends before
    // it has ended them (a time limit, a crash).
    platform::end_children_with_their_parent();
    platform::SharedMemoryFailure failure;
    if (state_->region.create(next_slots_name(), sizeof(Slots), platform::SharedMemoryCreate::create_new, failure)) {
        state_->slots = new (state_->region.data()) Slots();
    }
}

WriterRounds::~WriterRounds() {
    // The writers still waiting are not needed: told to stop, and ended in
    // case one has not reached its slot yet.
    for (State::Waiting& waiting : state_->ahead) {
        state_->slots->slot[waiting.slot].state.store(kStop, std::memory_order_release);
        if (waiting.child) {
            waiting.child->end();
            waiting.child->wait();
        }
    }
    if (state_->region.is_open()) state_->region.remove_name();
}

bool WriterRounds::ready() const { return state_->slots != nullptr; }

void WriterRounds::kill_one(const WriterKillLoop&, int round, std::uint64_t start, std::uint64_t writes_first,
                            int delay_us, std::uint64_t& completed) {
    state_->fill_ahead();
    State::Waiting writer = std::move(state_->ahead.front());
    state_->ahead.pop_front();
    ASSERT_TRUE(writer.child) << "no writer process could be started for round " << round;
    Slot& slot = state_->slots->slot[writer.slot];
    std::atomic<std::uint64_t>& done = slot.done;
    done.store(start);
    slot.round.store(round);
    slot.start.store(start);
    slot.state.store(kGo, std::memory_order_release);
    // The waiting is the service's only way to learn the writer's end, so it
    // waits on a thread of its own while this one watches the count.
    std::atomic<bool> ended{false};
    platform::ChildProgramEnd end;
    std::thread waiter([&] {
        end = writer.child->wait();
        ended.store(true, std::memory_order_release);
    });
    // What the check is given holds wherever the kill lands: before the next
    // write, inside it or after it.
    const std::uint64_t wanted = start + writes_first;
    while (done.load(std::memory_order_acquire) < wanted && !ended.load(std::memory_order_acquire)) {
        std::this_thread::yield();
    }
    if (!ended.load(std::memory_order_acquire)) {
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
        writer.child->end();
    }
    waiter.join();
    completed = done.load();
    // The slot is free again: its next writer starts now, while the files are
    // checked.
    state_->fill_ahead();
    ASSERT_TRUE(end.ended && !end.exited) << "writer ended by itself with status " << end.status << " in round "
                                          << round;
    ASSERT_GE(completed, wanted);
}

void run_writer_if_this_is_one(const WriterKillLoop& loop) {
    if (!is_child_case(kWriterTag)) return;
    const std::optional<std::string> what = environment_value(kSlotVariable);
    std::istringstream fields(what.value_or(""));
    std::string name;
    int index = -1;
    if (!(fields >> name >> index) || index < 0 || index >= kSlots) platform::quick_exit_process(5);
    platform::SharedMemoryRegion region;
    platform::SharedMemoryFailure failure;
    if (!region.create(name, sizeof(Slots), platform::SharedMemoryCreate::open_or_create, failure)) {
        platform::quick_exit_process(6);
    }
    Slot& slot = std::launder(reinterpret_cast<Slots*>(region.data()))->slot[index];
    // Waits for its round; a loop that ends first tells it to stop.
    for (;;) {
        const std::uint32_t state = slot.state.load(std::memory_order_acquire);
        if (state == kGo) break;
        if (state == kStop) platform::quick_exit_process(0);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    loop.writer(slot.round.load(), slot.start.load(), slot.done);
    platform::quick_exit_process(4);  // a writer that stopped writing
}

}  // namespace detail

bool in_killed_writer() { return is_child_case(kWriterTag); }

}  // namespace kvtest
