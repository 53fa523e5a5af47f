#pragma once
// The steady clock of the player hooks and the view publication, in
// nanoseconds. Tests put a clock of their own in its place.
#include <cstdint>

namespace qova::kelvane::recomp {

uint64_t player_hook_now_ns();
// The same clock for the age checks (is a noted actor or a published view
// still fresh): read at the system's tick, so up to a tick (milliseconds)
// behind player_hook_now_ns() and much cheaper. A test clock replaces both.
uint64_t player_hook_age_now_ns();
// Replaces the clock (nullptr restores the steady clock). Not for use while
// hooks run on other threads.
void set_player_hook_clock(uint64_t (*clock)());

}  // namespace qova::kelvane::recomp
