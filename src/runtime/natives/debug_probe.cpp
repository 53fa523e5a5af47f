/*
 * Stateless stub bodies: calling them from several threads needs no locking.
 */
#include "runtime/natives/debug_probe.h"

void toggle_debug_probe() {}

int debug_probe_guest_state(uint8_t*, uint32_t, uint32_t) { return 0; }
