#pragma once
// The process environment: named values that the program and the libraries and
// programs it starts read.
#include <optional>
#include <string>

namespace platform {

// Sets `name` to `value` for this process and the programs it starts from now
// on, replacing any earlier value. Not thread-safe against other threads
// reading the environment: call it while the program is still single-threaded.
void set_environment_variable(const char* name, const std::string& value);

// The value of `name` as it is now; nothing when it is not set (set but empty
// is an empty text). The same thread-safety as above: read while no other
// thread changes the environment.
std::optional<std::string> environment_variable(const char* name);

}  // namespace platform
