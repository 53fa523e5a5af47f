#pragma once
// QOVA_XR_HAND_RAY: the visible aim ray of the right controller, on only when
// the value is exactly "1"; read once per process.
namespace qova::kelvane::recomp {

bool hand_ray_switch_value_on(const char* value);
bool hand_ray_enabled();

}  // namespace qova::kelvane::recomp
