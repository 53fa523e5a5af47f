#pragma once
// Placing a weapon-model point with the user's calibration, and the game
// units per metre the weapon placement uses.
#include "weapons/weapon_calibration.h"

namespace qova::kelvane::recomp {

struct WeaponPoint {
    float x = 0.0f, y = 0.0f, z = 0.0f;
};

// R(q) (scale x p) + position, with q = qx x qy x qz (Hamilton products, left
// operand first) built from the rotation angles in degrees (half angle =
// degrees x 0.008726646), each a rotation about its own axis.
WeaponPoint apply_weapon_calibration(WeaponPoint p, const WeaponCalibration& calibration);

// The same transform with its quaternion worked out once, for many points;
// apply_weapon_calibration(p, c) == apply_calibration_transform(p, calibration_transform(c)).
struct WeaponCalibrationTransform {
    float q[4] = {0.0f, 0.0f, 0.0f, 1.0f};  // x, y, z, w
    float scale = 1.0f;
    float position[3] = {0.0f, 0.0f, 0.0f};
};
WeaponCalibrationTransform calibration_transform(const WeaponCalibration& calibration);
WeaponPoint apply_calibration_transform(WeaponPoint p, const WeaponCalibrationTransform& transform);

// Game units per metre for the weapon model and the weapon hooks: the whole
// value of QOVA_XR_UNITS_PER_METRE as a locale-free number, read at every
// call; 100 when it is missing, is not a number as a whole ("2.5m" is not),
// or is not finite and above 0.
float weapon_units_per_metre();

// The same rule over a value (null for a missing variable).
float weapon_units_per_metre_from(const char* value);

}  // namespace qova::kelvane::recomp
