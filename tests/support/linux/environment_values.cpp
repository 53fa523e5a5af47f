/*
 * Removes a variable from the process's environment; a name that is not set is no error.
 */
#include "environment_values.h"

#include <stdlib.h>

namespace kvtest {

void unset_environment_value(const char* name) { ::unsetenv(name); }

}  // namespace kvtest
