#pragma once
// Where the VR weapon hooks take the controllers' records: the display record
// and the present-moment record of the desktop presenter's XR readers by
// default. Tests and benchmarks put scripted readers in their place. The
// hooks' clock is the player hooks' (hook_clock.h), the same steady clock the
// records' pose_ns uses.
#include "input/xr_input_snapshot.h"

namespace qova::kelvane::recomp {

struct WeaponHookXrSources {
    XrInputSnapshot (*display)() = nullptr;  // current_xr_input by default
    XrInputSnapshot (*now)() = nullptr;      // current_xr_input_now by default
};

WeaponHookXrSources weapon_hook_xr_sources();
// Replaces the readers; a null member restores that default. Not for use
// while hooks run on other threads.
void set_weapon_hook_xr_sources(const WeaponHookXrSources& sources);

}  // namespace qova::kelvane::recomp
