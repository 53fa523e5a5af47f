#pragma once
// Probe hooks of the generated code. The probe has no way to be switched on:
// toggling changes nothing and the probe always answers 0, so its callers
// always run the rest of their guest function.
#include <cstdint>

void toggle_debug_probe();
int debug_probe_guest_state(uint8_t* rdram, uint32_t a, uint32_t b);
