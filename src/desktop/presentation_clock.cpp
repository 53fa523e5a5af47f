#include "desktop/presentation_clock.h"

#include <chrono>
#include <thread>

#include "platform/precise_sleep.h"

namespace qova::kelvane::recomp {
namespace {

// Process-wide: one time source for every renderer instance and for the
// readers outside them (the local controls sample, the traces), which have no
// renderer to ask; a test replaces it as a whole before anything reads it.
PresentationClock g_clock;

int64_t steady_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void set_presentation_clock(const PresentationClock& clock) { g_clock = clock; }

int64_t presentation_now_ns() { return (g_clock.now_ns ? g_clock.now_ns : steady_now_ns)(); }

void presentation_sleep_ms(int64_t milliseconds) {
    if (g_clock.sleep_ms) {
        g_clock.sleep_ms(milliseconds);
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
}

void presentation_sleep_until(int64_t target_ns) {
    if (!g_clock.sleep_ms) {
        platform::sleep_until_steady(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(target_ns)));
        return;
    }
    for (int64_t now = presentation_now_ns(); now < target_ns; now = presentation_now_ns()) {
        const int64_t remaining = target_ns - now;
        presentation_sleep_ms((remaining + 999999) / 1000000);
    }
}

}  // namespace qova::kelvane::recomp
