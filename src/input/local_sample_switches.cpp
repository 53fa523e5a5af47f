/*
 * Compares launch texts with "1" and keeps each switch's answer in a function-local static, so a
 * change made after the first call goes unnoticed.
 */
#include "input/local_sample_switches.h"

#include <cstdlib>
#include <cstring>

#include "runtime/launch/launch_environment.h"

namespace qova::kelvane::recomp {

bool local_sample_switch_value_on(const char* value) {
    // Null is tested first because strcmp must not receive it; "10" and "true" both read as off.
    return value != nullptr && std::strcmp(value, "1") == 0;
}

bool local_state_sample_enabled() {
    static const bool enabled =
        local_sample_switch_value_on(::recomp::launch_text(::recomp::launch_environment().local_state_sample));
    return enabled;
}

bool local_control_sample_enabled() {
    static const bool enabled =
        local_sample_switch_value_on(::recomp::launch_text(::recomp::launch_environment().local_control_sample));
    return enabled;
}

}  // namespace qova::kelvane::recomp
