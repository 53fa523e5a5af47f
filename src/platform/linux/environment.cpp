/*
 * Sets and reads environment variables of the process; an unset variable comes back as nullopt,
 * one set to nothing as an empty string.
 */
#include "platform/environment.h"

#include <stdlib.h>

namespace platform {

void set_environment_variable(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

std::optional<std::string> environment_variable(const char* name) {
    const char* value = getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace platform
