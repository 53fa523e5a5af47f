// The writer is this test program started again on the running case
// (child_case.h), told through its environment which round it writes, from
// which count and where the shared count is. The
// count lives in named shared memory; the kill is the child-program
// service's end(), which the writer cannot refuse or delay.
#include "writer_kill_round.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <sstream>
#include <string>
#include <thread>

#include "child_case.h"
#include "environment_values.h"
#include "platform/process_exit.h"
#include "platform/process_identity.h"
#include "platform/shared_memory.h"

namespace kvtest {
namespace {

// "<shared memory name> <round> <start>", for the writer of one round.
constexpr const char* kRoundVariable = "KV_KILL_LOOP_ROUND";
constexpr const char* kWriterTag = "killed-writer";

// The names of this process's loops, one per loop run.
std::string next_count_name() {
    static std::atomic<unsigned> made{0};
    return "/kv-kill-loop-" + std::to_string(platform::current_process_id()) + "-" + std::to_string(made++);
}

}  // namespace

namespace detail {

struct WriterRounds::State {
    platform::SharedMemoryRegion region;
    std::atomic<std::uint64_t>* count = nullptr;
};

WriterRounds::WriterRounds() : state_(std::make_unique<State>()) {
    platform::SharedMemoryFailure failure;
    if (state_->region.create(next_count_name(), sizeof(std::atomic<std::uint64_t>),
                              platform::SharedMemoryCreate::create_new, failure)) {
        state_->count = new (state_->region.data()) std::atomic<std::uint64_t>(0);
    }
}

WriterRounds::~WriterRounds() {
    if (state_->region.is_open()) state_->region.remove_name();
}

bool WriterRounds::ready() const { return state_->count != nullptr; }

void WriterRounds::kill_one(const WriterKillLoop&, int round, std::uint64_t start, std::uint64_t writes_first,
                            int delay_us, std::uint64_t& completed) {
    std::atomic<std::uint64_t>& done = *state_->count;
    done.store(start);
    std::optional<platform::ChildProgram> child;
    {
        const ScopedEnvironmentValue what(kRoundVariable, state_->region.name() + " " + std::to_string(round) + " " +
                                                              std::to_string(start));
        child = start_case_in_child(kWriterTag);
    }
    ASSERT_TRUE(child) << "no writer process could be started in round " << round;
    // The waiting is the service's only way to learn the writer's end, so it
    // waits on a thread of its own while this one watches the count.
    std::atomic<bool> ended{false};
    platform::ChildProgramEnd end;
    std::thread waiter([&] {
        end = child->wait();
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
        child->end();
    }
    waiter.join();
    ASSERT_TRUE(end.ended && !end.exited) << "writer ended by itself with status " << end.status << " in round "
                                          << round;
    completed = done.load();
    ASSERT_GE(completed, wanted);
}

void run_writer_if_this_is_one(const WriterKillLoop& loop) {
    if (!is_child_case(kWriterTag)) return;
    const std::optional<std::string> what = environment_value(kRoundVariable);
    std::istringstream fields(what.value_or(""));
    std::string name;
    int round = 0;
    std::uint64_t start = 0;
    if (!(fields >> name >> round >> start)) platform::quick_exit_process(5);
    platform::SharedMemoryRegion region;
    platform::SharedMemoryFailure failure;
    if (!region.create(name, sizeof(std::atomic<std::uint64_t>), platform::SharedMemoryCreate::open_or_create,
                       failure)) {
        platform::quick_exit_process(6);
    }
    auto* done = reinterpret_cast<std::atomic<std::uint64_t>*>(region.data());
    loop.writer(round, start, *done);
    platform::quick_exit_process(4);  // a writer that stopped writing
}

}  // namespace detail

bool in_killed_writer() { return is_child_case(kWriterTag); }

}  // namespace kvtest
