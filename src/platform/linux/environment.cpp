#include "platform/environment.h"

#include <stdlib.h>

namespace platform {

void set_environment_variable(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

}  // namespace platform
