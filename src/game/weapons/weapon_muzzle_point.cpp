/*
 * Finds where the muzzle of a weapon held in the right hand lies in game space. The point goes
 * from model units to the hand's frame, is fitted by the calibration, then turned, moved, scaled
 * by u and taken through M. Placements and calibrations stay in one process-wide cache behind a
 * mutex, while the muzzle point is read afresh. Resetting that cache makes the next call load both
 * again.
 */
#include "game/weapons/weapon_muzzle_point.h"

#include <cmath>
#include <filesystem>
#include <mutex>
#include <optional>

#include "game/weapons/weapon_aim.h"
#include "runtime/layout/game_addresses.h"
#include "weapons/weapon_calibration.h"
#include "weapons/weapon_paths.h"
#include "weapons/weapon_text_files.h"
#include "weapons/weapon_transform.h"
#include "weapons/xr_pose_math.h"

namespace qova::kelvane::recomp {
namespace {

using game_addresses::vr_weapon::kFirstWeapon;
using game_addresses::vr_weapon::kLastWeapon;

// Index weapon - 1. The mutex is cheap next to the file reads and keeps a
// stray call from another thread harmless.
struct WeaponHookCaches {
    std::mutex mutex;
    std::optional<WeaponModelPlacement> placements[kLastWeapon];
    std::optional<WeaponCalibration> calibrations[kLastWeapon];
};

WeaponHookCaches& caches() {
    static WeaponHookCaches c;
    return c;
}

}  // namespace

void reset_weapon_hook_caches() {
    WeaponHookCaches& c = caches();
    std::lock_guard lock(c.mutex);
    for (auto& p : c.placements) p.reset();
    for (auto& k : c.calibrations) k.reset();
}

bool load_weapon_placement(uint16_t weapon, const float M[16], const XrInputSnapshot& snapshot, float u,
                           float out[3]) {
    const std::filesystem::path folder = weapon_assets_directory();
    // The range test has to come before the cache is indexed with weapon - 1: weapon 0 would
    // otherwise reach outside the arrays.
    if (folder.empty() || weapon < kFirstWeapon || weapon > kLastWeapon) return false;
    if (!std::isfinite(u) || !(u > 0.0f)) return false;

    WeaponModelPlacement placement;
    WeaponCalibration calibration;
    {
        WeaponHookCaches& c = caches();
        std::lock_guard lock(c.mutex);
        auto& cached = c.placements[weapon - 1];
        if (!cached) {
            WeaponModelPlacement read;
            if (!read_weapon_placement(weapon_file_path(folder, weapon, ".placement"), read)) return false;
            cached = read;
        }
        // Copied out under the lock, so the file read and the maths below run without holding it
        // and a reset meanwhile cannot disturb them.
        placement = *cached;
        auto& fit = c.calibrations[weapon - 1];
        if (!fit) fit = load_weapon_calibration(weapon);
        calibration = *fit;
    }
    WeaponMuzzlePoint muzzle;
    if (!read_weapon_muzzle(weapon_file_path(folder, weapon, ".muzzle"), muzzle)) return false;

    float q[4];
    for (int i = 0; i < 4; ++i) q[i] = snapshot.right.aim_pose.orientation[i];
    if (!normalize_quaternion(q)) return false;
    const float* grip = snapshot.right.grip_pose.position;
    if (!usable_position(grip)) return false;

    // The model's y and z change places on the way to the hand.
    const float s = placement.scale;
    // With scale 0.01, offset (0, 2, 10) and muzzle (10, 2, 30), local is (0.1, 0.2, 0): the
    // model's z offset of 20 becomes y.
    const WeaponPoint local{(muzzle.point[0] - placement.offset[0]) * s, (muzzle.point[2] - placement.offset[2]) * s,
                            (muzzle.point[1] - placement.offset[1]) * s};
    const WeaponPoint fitted = apply_weapon_calibration(local, calibration);
    const float c[3] = {fitted.x, fitted.y, fitted.z};
    float turned[3];
    rotate_by_unit_quaternion(q, c, turned);
    float tracked[3];
    // The grip is in metres, so it is added before the step to game units; M expects metres times
    // u.
    for (int i = 0; i < 3; ++i) tracked[i] = (turned[i] + grip[i]) * u;
    float world[3];
    transform_point(tracked, M, world);
    // All three are tested before the first is stored, which keeps out untouched on failure.
    for (float v : world) {
        if (!std::isfinite(v)) return false;
    }
    for (int i = 0; i < 3; ++i) out[i] = world[i];
    return true;
}

}  // namespace qova::kelvane::recomp
