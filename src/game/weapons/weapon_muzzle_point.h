#pragma once
// The world point of the weapon's muzzle with the weapon model in the right
// hand: the muzzle point of the weapon's model files, placed with the model's
// placement and the user's calibration, turned by the right aim orientation,
// moved to the right grip position and taken into game space.
#include <cstdint>

#include "input/xr_input_snapshot.h"

namespace qova::kelvane::recomp {

// False, `out` untouched, when the weapon assets folder is empty, the weapon
// is outside 1..14, u is not finite and above 0, the placement or muzzle file
// cannot be read, the aim orientation does not normalise, the grip position
// is not usable (finite, |value| <= 10 m) or a result is not finite.
//
// The placement is cached per weapon once read (a failed read is tried again
// at the next call); the calibration is fetched once per weapon, whatever it
// is; the muzzle file is read at every call. These caches are the hooks'
// own, kept for the process and used on the game thread.
bool load_weapon_placement(uint16_t weapon, const float M[16], const XrInputSnapshot& snapshot, float u,
                           float out[3]);

// Forgets the cached placements and calibrations (tests).
void reset_weapon_hook_caches();

}  // namespace qova::kelvane::recomp
