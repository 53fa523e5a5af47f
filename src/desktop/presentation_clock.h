#pragma once
// The steady clock and the sleep that the presenter's pacing, the local
// controls sample and the presentation traces read. Members left null fall
// back to std::chrono::steady_clock and the precise sleep of
// platform::sleep_until_steady. A hand-driven clock (tests) sets both: its
// time moves only when it sleeps, in whole milliseconds.
#include <cstdint>

namespace qova::kelvane::recomp {

struct PresentationClock {
    int64_t (*now_ns)() = nullptr;
    void (*sleep_ms)(int64_t milliseconds) = nullptr;
};
// Set before any presenter thread runs.
void set_presentation_clock(const PresentationClock& clock);
int64_t presentation_now_ns();
// Sleeps whole milliseconds by the clock.
void presentation_sleep_ms(int64_t milliseconds);
// Returns once `target_ns` has been reached: with the real clock to a small
// fraction of a millisecond (a sleep to shortly before it and a final short
// wait); with a hand-driven clock by whole-millisecond sleeps (a partial one
// counting as a whole one) until it has passed.
void presentation_sleep_until(int64_t target_ns);

}  // namespace qova::kelvane::recomp
