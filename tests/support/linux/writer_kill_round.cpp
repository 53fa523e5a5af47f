#include "linux/quiet_fork.h"
#include "writer_kill_loop.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <new>
#include <random>
#include <string>

namespace kvtest {
namespace {

// The write count, in a page the forked writer shares with the parent.
class SharedCount {
public:
    SharedCount() {
        page_ = ::mmap(nullptr, sizeof(std::atomic<std::uint64_t>), PROT_READ | PROT_WRITE,
                       MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (page_ != MAP_FAILED) count_ = new (page_) std::atomic<std::uint64_t>(0);
    }
    ~SharedCount() {
        if (page_ != MAP_FAILED) ::munmap(page_, sizeof(std::atomic<std::uint64_t>));
    }
    SharedCount(const SharedCount&) = delete;
    SharedCount& operator=(const SharedCount&) = delete;

    std::atomic<std::uint64_t>* get() const { return count_; }

private:
    void* page_ = MAP_FAILED;
    std::atomic<std::uint64_t>* count_ = nullptr;
};

// One round: start the writer, let it finish `writes_first` writes, kill it
// `delay_us` later; returns the count it had reached through `completed`.
void kill_one_writer(const WriterKillLoop& loop, int round, std::uint64_t start, std::uint64_t writes_first,
                     int delay_us, std::atomic<std::uint64_t>& done, std::uint64_t& completed) {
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

}  // namespace

void run_writer_kill_loop(const WriterKillLoop& loop) {
    SharedCount shared;
    ASSERT_NE(shared.get(), nullptr) << "no shared memory for the write count";

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> writes_first(0, loop.most_writes_first);
    std::uniform_int_distribution<int> delay_us(0, loop.most_delay_us);

    for (int round = 0; round < loop.rounds; ++round) {
        const std::uint64_t start = loop.start ? loop.start(round) : 0;
        const auto wanted = static_cast<std::uint64_t>(writes_first(random));
        const int delay = delay_us(random);
        std::uint64_t completed = 0;
        kill_one_writer(loop, round, start, wanted, delay, *shared.get(), completed);
        if (::testing::Test::HasFatalFailure()) return;
        loop.check(round, completed);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

}  // namespace kvtest
