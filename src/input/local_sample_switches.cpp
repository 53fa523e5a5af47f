#include "input/local_sample_switches.h"

#include <cstdlib>
#include <cstring>

namespace qova::kelvane::recomp {

bool local_sample_switch_value_on(const char* value) {
    return value != nullptr && std::strcmp(value, "1") == 0;
}

bool local_state_sample_enabled() {
    static const bool enabled = local_sample_switch_value_on(std::getenv("QOVA_LOCAL_STATE_SAMPLE"));
    return enabled;
}

bool local_control_sample_enabled() {
    static const bool enabled = local_sample_switch_value_on(std::getenv("QOVA_LOCAL_CONTROL_SAMPLE"));
    return enabled;
}

}  // namespace qova::kelvane::recomp
