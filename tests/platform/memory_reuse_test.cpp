// Memory kept for reuse: a frame that allocates a few large buffers and frees
// them all faults its pages in once, not again every frame. The same frames
// in a child process that did not ask show that the allocator's default
// gives them back (so the case runs once a process: the child of a second
// run would inherit the setting).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "freed_memory_faults.h"
#include "platform/memory_reuse.h"

namespace {

TEST(MemoryReuse, FreedBuffersAreNotFaultedInAgainEveryFrame) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator stands in for the system's";
#endif
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const long faults = kvtest::page_faults_of_steady_frames();
        const bool written = write(pipe_ends[1], &faults, sizeof faults) == sizeof faults;
        _exit(written ? 0 : 1);
    }
    close(pipe_ends[1]);
    long default_faults = -1;
    ASSERT_EQ(read(pipe_ends[0], &default_faults, sizeof default_faults), ssize_t(sizeof default_faults));
    close(pipe_ends[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The default gives the frames' memory back: most of their pages fault again.
    EXPECT_GT(default_faults, kvtest::kPagesOfSteadyFrames / 2);

    platform::keep_freed_memory_for_reuse();
    EXPECT_LT(kvtest::page_faults_of_steady_frames(), kvtest::kPagesOfSteadyFrames / 20)
        << "without it: " << default_faults;
}

}  // namespace
