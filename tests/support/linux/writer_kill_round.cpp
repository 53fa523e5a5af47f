// The writer is a fork of the test: it starts with everything the test made,
// shares the count through an anonymous shared page and dies by SIGKILL.
#include "linux/quiet_fork.h"
#include "writer_kill_round.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <new>

namespace kvtest {
namespace detail {

// The write count, in a page the forked writer shares with the parent.
struct WriterRounds::State {
    void* page = MAP_FAILED;
    std::atomic<std::uint64_t>* count = nullptr;
};

WriterRounds::WriterRounds() : state_(std::make_unique<State>()) {
    state_->page = ::mmap(nullptr, sizeof(std::atomic<std::uint64_t>), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (state_->page != MAP_FAILED) state_->count = new (state_->page) std::atomic<std::uint64_t>(0);
}

WriterRounds::~WriterRounds() {
    if (state_->page != MAP_FAILED) ::munmap(state_->page, sizeof(std::atomic<std::uint64_t>));
}

bool WriterRounds::ready() const { return state_->count != nullptr; }

void WriterRounds::kill_one(const WriterKillLoop& loop, int round, std::uint64_t start, std::uint64_t writes_first,
                            int delay_us, std::uint64_t& completed) {
    std::atomic<std::uint64_t>& done = *state_->count;
    done.store(start);
    const pid_t child = kvtest::quiet_fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        loop.writer(round, start, done);
        ::_exit(4);  // a writer that stopped writing
    }
    // What the check is given holds wherever the kill lands: before the next
    // write, inside it or after it.
    const std::uint64_t wanted = start + writes_first;
    int status = 0;
    while (done.load(std::memory_order_acquire) < wanted) {
        ASSERT_EQ(::waitpid(child, &status, WNOHANG), 0)
            << "writer ended by itself with status " << WEXITSTATUS(status) << " in round " << round;
        ::sched_yield();
    }
    ::usleep(static_cast<useconds_t>(delay_us));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended by itself with status " << WEXITSTATUS(status) << " in round "
                                     << round;
    completed = done.load();
    ASSERT_GE(completed, wanted);
}

// A fork runs the writer from inside the loop; no process starts the test again.
void run_writer_if_this_is_one(const WriterKillLoop&) {}

}  // namespace detail

bool in_killed_writer() { return false; }

}  // namespace kvtest
