/*
 * Turns calibration angles into one quaternion and uses it to scale, rotate and then move a point,
 * in that order. The trigonometry sits apart from the per-point arithmetic, so the two halves can
 * be called separately or through the one-step wrapper. The units-per-metre lookup is independent
 * of both and falls back to a default for an unusable value.
 */
#include "weapons/weapon_transform.h"

#include <cmath>
#include <cstdlib>
#include <string_view>

#include "weapons/weapon_numbers.h"
#include "runtime/launch/launch_environment.h"

namespace qova::kelvane::recomp {
namespace {

// Pi / 360, since a quaternion holds the sine and cosine of half the angle: 90 degrees gives
// 0.7854 radians, which is 45 degrees.
constexpr float kHalfAngleRadiansPerDegree = 0.008726646f;
constexpr float kDefaultUnitsPerMetre = 100.0f;

struct Quaternion {
    float x, y, z, w;
};

Quaternion hamilton(const Quaternion& a, const Quaternion& b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

WeaponPoint cross(float ax, float ay, float az, const WeaponPoint& b) {
    return {ay * b.z - az * b.y, az * b.x - ax * b.z, ax * b.y - ay * b.x};
}

}  // namespace

WeaponCalibrationTransform calibration_transform(const WeaponCalibration& c) {
    const float hx = c.rotation[0] * kHalfAngleRadiansPerDegree;
    const float hy = c.rotation[1] * kHalfAngleRadiansPerDegree;
    const float hz = c.rotation[2] * kHalfAngleRadiansPerDegree;
    const Quaternion rx{std::sin(hx), 0.0f, 0.0f, std::cos(hx)};
    const Quaternion ry{0.0f, std::sin(hy), 0.0f, std::cos(hy)};
    const Quaternion rz{0.0f, 0.0f, std::sin(hz), std::cos(hz)};
    // The rightmost factor acts first, so a point turns about z, then y, then x. Another order
    // gives another pose as soon as two angles are non-zero.
    const Quaternion q = hamilton(hamilton(rx, ry), rz);
    WeaponCalibrationTransform t;
    t.q[0] = q.x, t.q[1] = q.y, t.q[2] = q.z, t.q[3] = q.w;
    t.scale = c.scale;
    for (int i = 0; i < 3; ++i) t.position[i] = c.position[i];
    return t;
}

WeaponPoint apply_calibration_transform(WeaponPoint p, const WeaponCalibrationTransform& c) {
    const float qx = c.q[0], qy = c.q[1], qz = c.q[2], qw = c.q[3];
    const WeaponPoint v{c.scale * p.x, c.scale * p.y, c.scale * p.z};
    // Rotates without a matrix as v + w * t + q x t, where t = 2 (q x v); this needs a unit
    // quaternion. For 90 degrees about z, q is (0, 0, 0.7071, 0.7071), so v = (1, 0, 0) gives t =
    // (0, 1.4142, 0) and u = (-1, 0, 0), which add up to (0, 1, 0) before the position.
    WeaponPoint t = cross(qx, qy, qz, v);
    t = {2.0f * t.x, 2.0f * t.y, 2.0f * t.z};
    const WeaponPoint u = cross(qx, qy, qz, t);
    return {v.x + qw * t.x + u.x + c.position[0], v.y + qw * t.y + u.y + c.position[1],
            v.z + qw * t.z + u.z + c.position[2]};
}

WeaponPoint apply_weapon_calibration(WeaponPoint p, const WeaponCalibration& c) {
    return apply_calibration_transform(p, calibration_transform(c));
}

float weapon_units_per_metre_from(const char* value) {
    if (!value) return kDefaultUnitsPerMetre;
    const std::string_view text(value);
    std::size_t pos = 0;
    float units = 0.0f;
    if (!read_classic_float(text, pos, units) || pos != text.size()) return kDefaultUnitsPerMetre;
    // Infinity is above 0, so it takes the separate finite test to keep it out.
    return std::isfinite(units) && units > 0.0f ? units : kDefaultUnitsPerMetre;
}

float weapon_units_per_metre() {
    return weapon_units_per_metre_from(::recomp::launch_text(::recomp::launch_environment().xr_units_per_metre));
}

}  // namespace qova::kelvane::recomp
