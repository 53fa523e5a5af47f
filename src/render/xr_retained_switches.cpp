/*
 * Reads the launch settings of the retained path: two switches fixed at their first use, and a
 * scale parsed anew on each call.
 */
#include "render/xr_retained_switches.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "runtime/launch/launch_environment.h"

namespace qova::kelvane::recomp {

bool xr_switch_value_on(const char* value) { return value != nullptr && std::strcmp(value, "1") == 0; }

bool retained_geometry_enabled() {
    // The static is initialised on the first call, so a later change of the setting has no effect.
    static const bool enabled =
        xr_switch_value_on(::recomp::launch_text(::recomp::launch_environment().xr_retained_geometry));
    return enabled;
}

bool triangle_vbo_enabled() {
    static const bool enabled =
        xr_switch_value_on(::recomp::launch_text(::recomp::launch_environment().xr_triangle_vbo));
    return enabled;
}

float units_per_metre_from_text(const char* text) {
    if (text == nullptr || *text == '\0') return kDefaultUnitsPerMetre;
    char* end = nullptr;
    const float value = std::strtof(text, &end);
    // Text must be consumed to its end: "64" gives 64, while "64m", "nan" and an overflowing
    // "1e40" give the default.
    if (end == text || *end != '\0' || !std::isfinite(value) || !(value > 0.0f)) return kDefaultUnitsPerMetre;
    return value;
}

float xr_units_per_metre() {
    return units_per_metre_from_text(::recomp::launch_text(::recomp::launch_environment().xr_units_per_metre));
}

}  // namespace qova::kelvane::recomp
