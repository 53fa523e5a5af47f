#pragma once
// The names of this process's threads as the system holds them.
#include <string>

namespace kvtest {

// Whether a thread of this process, the caller included, is named `name`.
bool thread_named(const std::string& name);

}  // namespace kvtest
