/*
 * The static local keeps the first call's answer, so later changes have no effect; a null pointer,
 * an empty string and "01" all mean off.
 */
#include "render/xr_hand_ray_switch.h"

#include <cstdlib>
#include <cstring>

#include "runtime/launch/launch_environment.h"

namespace qova::kelvane::recomp {

bool hand_ray_switch_value_on(const char* value) { return value != nullptr && std::strcmp(value, "1") == 0; }

bool hand_ray_enabled() {
    static const bool enabled =
        hand_ray_switch_value_on(::recomp::launch_text(::recomp::launch_environment().xr_hand_ray));
    return enabled;
}

}  // namespace qova::kelvane::recomp
