/*
 * Turns OpenXR handles into pointers to the objects held in the shared state, answers enumeration
 * calls, and does the rigid-transform arithmetic for locating spaces. Entry points look a handle
 * up first and treat null as an invalid handle. Poses are rotated and moved with unit quaternions
 * in x, y, z, w order, so orientations from an application have to pass is_unit before compose and
 * invert can be relied on.
 */
#pragma once
// Small helpers of the entry points: handle lookups, the two-call idiom and
// pose arithmetic.
#include <cmath>
#include <cstring>

#include "runtime_state.h"

namespace kvxr {

// The pointer leads to the stored object itself, so writes through it change the state, and it is
// dead once the entry is erased.
template <class Map, class Handle>
auto* find_object(Map& map, Handle handle) {
    auto it = map.find(id_of(handle));
    return it == map.end() ? nullptr : &it->second;
}

inline InstanceObject* find_instance(XrInstance h) { return find_object(state().instances, h); }
inline SessionObject* find_session(XrSession h) { return find_object(state().sessions, h); }
inline SpaceObject* find_space(XrSpace h) { return find_object(state().spaces, h); }
inline ActionSetObject* find_action_set(XrActionSet h) { return find_object(state().action_sets, h); }
inline ActionObject* find_action(XrAction h) { return find_object(state().actions, h); }
inline SwapchainObject* find_swapchain(XrSwapchain h) { return find_object(state().swapchains, h); }

// The two-call idiom: a capacity of 0 asks for the count only; a capacity
// below the count is XR_ERROR_SIZE_INSUFFICIENT (with the count written).
template <class T, class Fill>
XrResult two_call(uint32_t capacity, uint32_t* count_out, T* items, uint32_t count, Fill fill) {
    if (!count_out) return XR_ERROR_VALIDATION_FAILURE;
    *count_out = count;
    if (capacity == 0) return XR_SUCCESS;
    if (capacity < count) return XR_ERROR_SIZE_INSUFFICIENT;
    if (!items) return XR_ERROR_VALIDATION_FAILURE;
    for (uint32_t i = 0; i < count; ++i) {
        // The first failing fill ends the call with its result, leaving earlier elements written.
        XrResult r = fill(i, items[i]);
        if (r != XR_SUCCESS) return r;
    }
    return XR_SUCCESS;
}

inline void copy_text(char* to, size_t size, const std::string& text) {
    // The size must be at least 1, since size - 1 would wrap at 0. Longer text is cut: "hello"
    // into 4 bytes becomes "hel".
    const size_t n = std::min(size - 1, text.size());
    std::memcpy(to, text.data(), n);
    to[n] = '\0';
}

// As a rotation, the product applies b first and then a.
inline XrQuaternionf quat_mul(const XrQuaternionf& a, const XrQuaternionf& b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
// This equals the inverse only for a unit quaternion.
inline XrQuaternionf quat_conj(const XrQuaternionf& q) { return {-q.x, -q.y, -q.z, q.w}; }
inline XrVector3f rotate(const XrQuaternionf& q, const XrVector3f& v) {
    const XrQuaternionf p{v.x, v.y, v.z, 0};
    const XrQuaternionf r = quat_mul(quat_mul(q, p), quat_conj(q));
    return {r.x, r.y, r.z};
}
// a then b: the pose b given in a's frame, expressed in a's parent.
inline XrPosef compose(const XrPosef& a, const XrPosef& b) {
    const XrVector3f p = rotate(a.orientation, b.position);
    return {quat_mul(a.orientation, b.orientation), {a.position.x + p.x, a.position.y + p.y, a.position.z + p.z}};
}
// Undoes the rotation, then the shift as seen in the rotated frame. Without rotation, (1, 2, 3)
// becomes (-1, -2, -3).
inline XrPosef invert(const XrPosef& a) {
    const XrQuaternionf c = quat_conj(a.orientation);
    const XrVector3f p = rotate(c, a.position);
    return {c, {-p.x, -p.y, -p.z}};
}
inline XrPosef to_pose(const KvXrTestPose& p) {
    return {{p.orientation[0], p.orientation[1], p.orientation[2], p.orientation[3]},
            {p.position[0], p.position[1], p.position[2]}};
}
inline bool is_unit(const XrQuaternionf& q) {
    const float n = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    // The tolerance is on the squared length: 1.004 passes with 1.008, while 1.006 fails with
    // 1.012.
    return std::isfinite(n) && std::fabs(n - 1.0f) < 0.01f;
}

}  // namespace kvxr
