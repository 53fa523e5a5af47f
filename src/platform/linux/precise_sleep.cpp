#include "platform/precise_sleep.h"

#include <cerrno>
#include <ctime>
#include <thread>

namespace platform {

namespace {

// std::chrono::steady_clock is CLOCK_MONOTONIC on this system, so its time
// points are absolute times of that clock.
timespec monotonic_time(std::chrono::steady_clock::time_point t) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    return ts;
}

}  // namespace

void sleep_until_steady(std::chrono::steady_clock::time_point deadline) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point wake = deadline - kFinalWaitSpan;
    if (Clock::now() < wake) {
        const timespec ts = monotonic_time(wake);
        // A signal handler may interrupt the sleep; the absolute time stays valid.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        }
    }
    while (Clock::now() < deadline) std::this_thread::yield();
}

}  // namespace platform
