#pragma once
// The counting semaphore a guest thread waits on for control. A wait first
// tries to take a count without blocking, up to 10,000 times with a CPU pause
// between tries (so the spinning core leaves the running thread's sibling
// alone and the tries last long enough to cover a typical handoff), then
// blocks in the operating system. A signal before the wait is never lost:
// the count keeps it.
#include <concurrentqueue/concurrentqueue.h>  // defines what the semaphore header needs
#include <concurrentqueue/lightweightsemaphore.h>

namespace consoleos::detail {

class RunningSemaphore {
public:
    void signal() { semaphore_.signal(); }
    void wait() {
        for (int i = 0; i < kSpins; ++i) {
            if (semaphore_.tryWait()) return;
            pause();
        }
        semaphore_.wait();
    }

private:
    static constexpr int kSpins = 10000;
    static void pause() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
    }
    // The tries above are the spin; the semaphore's own is one more try.
    moodycamel::LightweightSemaphore semaphore_{0, 1};
};

}  // namespace consoleos::detail
