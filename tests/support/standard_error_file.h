#pragma once
// Sends this process's standard error to a file, for a test (or a child case)
// that reads back what the code under test printed there. Both the C stream
// and the system's own standard error go to the file, so lines written past
// the C library (platform/standard_streams.h) land there too.
#include <filesystem>

namespace kvtest {

// Truncates or makes `path` and sends standard error there from now on.
// False when the file could not be opened (standard error is then closed).
bool send_standard_error_to(const std::filesystem::path& path);

}  // namespace kvtest
