#pragma once
// Test hooks of the runtime start: the wait loop's sleep and the game status.
#include <cstdint>

namespace recomp::start_testing {

// Replaces the wait loop's one-millisecond sleep (null restores it).
void set_wait_loop_sleep(void (*sleep)());
uint32_t game_status();

}  // namespace recomp::start_testing
