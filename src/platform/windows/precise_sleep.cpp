#include "platform/precise_sleep.h"

#include <windows.h>

#include <thread>

namespace platform {

namespace {

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

// One timer per thread, made at its first sleep. A high-resolution timer
// wakes within a fraction of a millisecond; a system without them gets an
// ordinary one (the final wait then makes up the difference).
class SleepTimer {
public:
    SleepTimer() {
        handle_ = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
        if (!handle_) handle_ = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    }
    ~SleepTimer() {
        if (handle_) CloseHandle(handle_);
    }
    SleepTimer(const SleepTimer&) = delete;
    SleepTimer& operator=(const SleepTimer&) = delete;

    // Sleeps for about `span` (at least 100 ns).
    void sleep_for(std::chrono::nanoseconds span) {
        // A negative due time is relative, in 100 ns steps, rounded up.
        LARGE_INTEGER due{};
        due.QuadPart = -((span.count() + 99) / 100);
        if (handle_ && SetWaitableTimer(handle_, &due, 0, nullptr, nullptr, FALSE)) {
            WaitForSingleObject(handle_, INFINITE);
        } else {
            Sleep(static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(span).count()));
        }
    }

private:
    HANDLE handle_ = nullptr;
};

}  // namespace

void sleep_until_steady(std::chrono::steady_clock::time_point deadline) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point wake = deadline - kFinalWaitSpan;
    // The system's timers take relative times only; each is measured from
    // the steady clock right before the sleep, so time spent before does not
    // add up, and an early wake sleeps again for what is left.
    thread_local SleepTimer timer;
    for (Clock::time_point now = Clock::now(); now < wake; now = Clock::now()) timer.sleep_for(wake - now);
    while (Clock::now() < deadline) std::this_thread::yield();
}

}  // namespace platform
