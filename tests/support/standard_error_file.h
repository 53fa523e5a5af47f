#pragma once
// Sends what this process writes to its standard error into a file from now
// on (for a child process whose messages a test reads back).
#include <filesystem>

namespace kvtest {

// Creates or empties `file` and makes it the process's standard error, for
// the C library's stream and the system's own handle alike. False when the
// file could not be opened.
bool send_standard_error_to(const std::filesystem::path& file);

}  // namespace kvtest
