#pragma once
// The process environment: named values that the program and the libraries and
// programs it starts read.
#include <string>

namespace platform {

// Sets `name` to `value` for this process and the programs it starts from now
// on, replacing any earlier value. Not thread-safe against other threads
// reading the environment: call it while the program is still single-threaded.
void set_environment_variable(const char* name, const std::string& value);

}  // namespace platform
