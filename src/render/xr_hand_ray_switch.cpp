#include "render/xr_hand_ray_switch.h"

#include <cstdlib>
#include <cstring>

namespace qova::kelvane::recomp {

bool hand_ray_switch_value_on(const char* value) { return value != nullptr && std::strcmp(value, "1") == 0; }

bool hand_ray_enabled() {
    static const bool enabled = hand_ray_switch_value_on(std::getenv("QOVA_XR_HAND_RAY"));
    return enabled;
}

}  // namespace qova::kelvane::recomp
